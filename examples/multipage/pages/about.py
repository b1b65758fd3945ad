'''
title: About
order_name: 1
'''
import tidewell as tw


def onPageLoad():
    """Runs when a session shows this page for the first time (and on reload)."""
    tw.vuetify(r"""
<div class="about">
  <h2>{{ data.title }}</h2>
  <p>This widget was built by the page's <code>onPageLoad</code> hook.</p>
  <el-input-number v-model="data.n" :min="0"></el-input-number>
  <el-button class="ml-2" \@click="onserver('back')">Back home</el-button>
</div>
""", title="About this app", n=1, handlers={"back": lambda: tw.openpage("main")})


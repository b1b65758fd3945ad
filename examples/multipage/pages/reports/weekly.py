'''
title: Weekly report
order_name: 2
'''
import tidewell as tw


def onPageLoad():
    tw.vuetify(r"""
<div class="weekly">
  <h3>{{ data.title }}</h3>
  <p>Orders this week: {{ data.orders }}</p>
</div>
""", title="Weekly report", orders=84)

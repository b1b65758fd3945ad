"""A first tidewell app: `tw run examples/hello.py`, then open http://127.0.0.1:8501."""
import tidewell as tw

TEMPLATE = r"""
<div style="padding: 16px">
  <h2>{{ data.title }}</h2>
  <p>{{ data.greeting }}</p>
  <el-button type="primary" \@click="data.clicks++">Click me</el-button>
  <v-chip class="ml-4" color="primary">clicked {{ data.clicks }} times</v-chip>
</div>
"""

hello = tw.vuetify(TEMPLATE, title="Hello from tidewell",
                   greeting="This page is a plain Python script.", clicks=0)

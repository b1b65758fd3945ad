'''
title: Daily report
order_name: 1
'''
import tidewell as tw


def onPageLoad():
    tw.vuetify(r"""
<el-card class="daily">
  <template #header><b>{{ data.title }}</b></template>
  <el-table :data="data.rows" style="width: 100%">
    <el-table-column prop="item" label="Item"></el-table-column>
    <el-table-column prop="count" label="Count"></el-table-column>
  </el-table>
</el-card>
""", title="Daily report", rows=[{"item": "orders", "count": 12}, {"item": "returns", "count": 1}])

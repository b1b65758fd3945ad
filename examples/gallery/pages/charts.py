'''
title: Charts
order_name: 4
'''
# Charts: the plot helpers (line, bar, scatter with groups, pie) and a chart built from an
# ECharts option, which buttons replace, resize and clear; clicks on the pie reach Python.
import random

import tidewell as tw

STATUS = '<div class="text-body-2 my-2" style="color: #606266">{{ data.msg }}</div>'
BUTTONS = ('<div class="d-flex ga-2 my-2">'
           '<el-button v-for="b in data.buttons" :key="b" size="small" '
           '\\@click="onserver(\'press\', b)">{{ b }}</el-button></div>')

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun"]


def sales_option(seed):
    rnd = random.Random(seed)
    return {
        "title": {"text": f"Sales, draw {seed}"},
        "tooltip": {"trigger": "axis"},
        "legend": {"bottom": 0},
        "xAxis": {"type": "category", "data": MONTHS},
        "yAxis": {"type": "value"},
        "series": [{"name": name, "type": "bar", "data": [rnd.randint(5, 40) for _ in MONTHS]}
                   for name in ("north", "south")],
    }


def onPageLoad():
    tw.write("# Charts\n\n`plot` turns plain data into a chart:")

    tw.plot.line(data={"Mon": 3, "Tue": 7, "Wed": 5, "Thu": 9, "Fri": 6}, title="Line",
                 x_label="day", y_label="tasks", smooth=True, width="100%", height="300px")
    tw.plot.bar(x=MONTHS, y=[12, 18, 9, 22, 15, 27], title="Bar", color="#DD8452",
                width="100%", height="300px")
    rnd = random.Random(1)
    xs = [rnd.uniform(0, 10) for _ in range(60)]
    groups = [rnd.choice(["setosa", "versicolor", "virginica"]) for _ in xs]
    ys = [x * {"setosa": 0.5, "versicolor": 1.0, "virginica": 1.5}[g] + rnd.uniform(-1, 1)
          for x, g in zip(xs, groups)]
    tw.plot.scatter(x=xs, y=ys, hue_data=groups, title="Scatter by group", x_label="length",
                    y_label="width", width="100%", height="350px")

    picked = tw.vuetify(STATUS, msg="click a slice of the pie")
    pie = tw.plot.pie({"tea": 30, "coffee": 45, "water": 25}, title="Pie", width="100%",
                      height="320px")

    def slice_clicked(event):
        picked.msg = f"clicked {event.value.get('name')}: {event.value.get('value')}"

    pie.on_click(slice_clicked)

    tw.write("## A chart from an ECharts option\n\nThe buttons replace its option, "
             "change its size and clear it.")
    draw = {"n": 1}
    chart = tw.echarts(sales_option(1), height="320px")
    state = tw.vuetify(STATUS, msg="draw 1")

    def press(state_, button):
        if button == "new data":
            draw["n"] += 1
            chart.update_option(sales_option(draw["n"]))
            state.msg = f"draw {draw['n']}"
        elif button == "taller":
            chart.height = "480px"
            chart.resize()
            state.msg = "height 480px"
        elif button == "shorter":
            chart.height = "320px"
            chart.resize()
            state.msg = "height 320px"
        elif button == "clear":
            chart.clear()
            state.msg = "cleared (new data draws again)"

    tw.vuetify(BUTTONS, buttons=["new data", "taller", "shorter", "clear"], handlers={"press": press})

'''
title: Tables
order_name: 6
'''
# Tables: a data frame with a date column, custom cells and row classes, whose row clicks
# reach Python and whose rows buttons select, clear and replace; and a paged table that loads
# each page from an SQLite file through the SQLite helper.
import datetime
import os
import random
import sqlite3
import tempfile

import pandas as pd

import tidewell as tw
from tw_api.sqlite import sqlite

STATUS = '<div class="text-body-2 my-2" style="color: #606266">{{ data.msg }}</div>'
BUTTONS = ('<div class="d-flex flex-wrap ga-2 my-2">'
           '<el-button v-for="b in data.buttons" :key="b" size="small" '
           '\\@click="onserver(\'press\', b)">{{ b }}</el-button></div>')
ROW_CSS = (".el-table .el-table__body tr.el-table__row.low-stock > td.el-table__cell "
           "{ background-color: #fdf6ec; color: #b88230; }")

CITIES = ["Oslo", "Rome", "Lima", "Kyiv", "Pune", "Accra", "Quito", "Perth"]


def stock_frame(seed):
    rnd = random.Random(seed)
    start = datetime.date(2026, 1, 5)
    return pd.DataFrame({
        "item": [f"part {n}" for n in range(1, 7)],
        "city": [rnd.choice(CITIES) for _ in range(6)],
        "stock": [rnd.randint(0, 40) for _ in range(6)],
        "price": [round(rnd.uniform(2, 90), 2) for _ in range(6)],
        "checked": [start + datetime.timedelta(days=rnd.randint(0, 60)) for _ in range(6)],
    })


def sample_database():
    """A database file of 95 orders, made once per server process."""
    path = os.path.join(tempfile.gettempdir(), f"tidewell-gallery-{os.getpid()}.db")
    if not os.path.exists(path):
        rnd = random.Random(7)
        with sqlite3.connect(path) as conn:
            conn.execute("create table orders (id integer primary key, city text, amount real)")
            conn.executemany("insert into orders (city, amount) values (?, ?)",
                             [(rnd.choice(CITIES), round(rnd.uniform(5, 500), 2)) for _ in range(95)])
    return path


def onPageLoad():
    tw.write("# Tables\n\n`table` shows a list of row dicts or a data frame (its index becomes a "
             "column, dates arrive as dates). The price column is a custom cell, rows with little "
             "stock get a row class, and a click on a row reaches Python.")

    draw = {"n": 1}
    clicked = tw.vuetify(STATUS, msg="click a row")

    def row_clicked(event):
        row = event.value
        clicked.msg = f"clicked {row.get('item')} in {row.get('city')} (stock {row.get('stock')})"

    columns = [
        {"prop": "item", "label": "Item"},
        {"prop": "city", "label": "City", "sortable": True},
        {"prop": "stock", "label": "Stock", "sortable": True},
        {"prop": "price", "label": "Price",
         "customTemplate": '<el-tag size="small" type="success">{{ item.price }} EUR</el-tag>'},
        {"prop": "checked", "label": "Checked"},
    ]
    stock = tw.table(stock_frame(1), columns=columns, stripe=True, highlight_current_row=True,
                     show_selection=True, onrowclick=row_clicked, _css=ROW_CSS,
                     row_class_name="({ row }) => row.stock < 10 ? 'low-stock' : ''")

    def press(state_, button):
        if button == "first row":
            stock.setCurrent(0)
            clicked.msg = "row 1 is the current row"
        elif button == "select all":
            stock.toggleAllSelection()
            clicked.msg = "selection toggled"
        elif button == "clear selection":
            stock.clearSelection()
            clicked.msg = "selection cleared"
        elif button == "new stock":
            draw["n"] += 1
            stock.updateData(stock_frame(draw["n"]))
            clicked.msg = f"stock count {draw['n']} (columns now follow the data)"

    tw.vuetify(BUTTONS, buttons=["first row", "select all", "clear selection", "new stock"],
               handlers={"press": press})

    tw.write("## A paged table\n\nThe pagination bar reports page and size changes; each page "
             "is read from an SQLite file with `sqlite(...).pd_query` and handed to `updateData`.")
    db = sqlite(sample_database())
    total = db.fetchData("select count(*) from orders")[0][0]
    paging = {"page": 1, "size": 10}
    shown = tw.vuetify(STATUS, msg=f"page 1 of {total} orders")

    def page_rows():
        return db.pd_query("select id, city, amount from orders order by id limit ? offset ?",
                           (paging["size"], (paging["page"] - 1) * paging["size"])).set_index("id")

    def page_changed(change):
        if change.get("type") == "size":
            paging["size"], paging["page"] = change["value"], 1
        else:
            paging["page"] = change.get("value", 1)
        orders.updateData(page_rows(), total=total, current_page=paging["page"])
        orders.data["pagination"]["page_size"] = paging["size"]
        shown.msg = f"page {paging['page']}, {paging['size']} a page, of {total} orders"

    orders = tw.tableprior(page_rows(), total=total, page_sizes=[10, 20, 50], border=True,
                           layout="total, sizes, prev, pager, next", onpagechange=page_changed)

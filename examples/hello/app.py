import tidewell as tw
from tw_modules.menu import create_sidebar

create_sidebar()                      # the menu: "Home" and a row per page of pages/

name = tw.text_input(label="Your name", placeholder="Ada")


def greet():
    tw.notify("Hello", f"Hello, {name.value or 'stranger'}!", type="success")


tw.button("Greet", type="primary", onclick=greet)

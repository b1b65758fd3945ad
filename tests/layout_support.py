"""Shared by the tests of the layout widgets and the navigation menu: the template
manager as a clean slate, a recorder of record pushes, and a small element tree of a
template text (tags, attributes in order, text), so tests can ask what a template
holds without comparing whitespace."""
import html.parser
import re

import pytest

from tidewell.tw_core import main as twmain

SLOT8 = re.compile(r"^[0-9a-f]{8}$")


class Node:
    def __init__(self, tag, attrs):
        self.tag = tag
        self.attrs = dict(attrs)
        self.children = []
        self.texts = []   # text pieces directly inside this element

    def __repr__(self):
        return f"<{self.tag} {self.attrs}>"

    @property
    def text(self):
        """All text inside, stripped pieces joined by one space."""
        parts = [t.strip() for t in self.texts if t.strip()]
        for c in self.children:
            if c.text:
                parts.append(c.text)
        return " ".join(parts)

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def find_all(self, tag=None, **attrs):
        return [n for n in self.walk() if (tag is None or n.tag == tag)
                and all(n.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items())]

    def find(self, tag=None, **attrs):
        found = self.find_all(tag, **attrs)
        assert found, f"no <{tag} {attrs}> in the template"
        return found[0]


VOID = {"br", "hr", "img", "input", "meta", "link"}


class _Builder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", {})
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs)
        self.stack[-1].children.append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.stack[-1].children.append(Node(tag, attrs))

    def handle_endtag(self, tag):
        assert self.stack[-1].tag == tag, f"</{tag}> closes <{self.stack[-1].tag}>"
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1].texts.append(data)


def tree(template):
    """The element tree of a template text; the root's children are its top elements."""
    b = _Builder()
    b.feed(template)
    b.close()
    assert b.stack == [b.root], "unclosed elements in the template"
    return b.root


def records():
    return list(twmain.cm.components.values())


def record(cid):
    return twmain.cm.components[cid]


def data_of(rec):
    return rec["content"]["options"]["data"]


def template_of(rec):
    return tree(rec["content"]["template"])


@pytest.fixture
def manager(clean_manager):
    """The template manager, empty, on the main page (no client id is set)."""
    return clean_manager


@pytest.fixture
def pushes(monkeypatch):
    """Component ids pushed with update_cm by widget handles, in order."""
    import sys
    V = sys.modules["tidewell.tw_core.vuetify"]
    seen = []
    monkeypatch.setattr(V, "update_cm", seen.append)
    return seen

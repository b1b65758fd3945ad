"""Component manager (placeholder until the session layer lands)."""


def getcm():
    raise RuntimeError("no session")


def update_cm(cid):
    raise RuntimeError("no session")

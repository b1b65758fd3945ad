"""`tw.store`: one store per session; contexts without a live session never share one."""
import threading

from tidewell.tw_core import clients


def run_as(clientid, fn):
    """Run fn in a fresh thread whose client id is `clientid` (no session)."""
    out = {}

    def body():
        clients.set_context_var(clients.ctx_clientid, clientid)
        out["value"] = fn()

    t = threading.Thread(target=body)
    t.start()
    t.join()
    return out["value"]


def test_a_closed_clients_worker_gets_a_private_store():
    def write_and_read():
        clients.tw.store["k"] = "secret"
        return dict(clients.tw.store)

    assert run_as("gone-1", write_and_read) == {"k": "secret"}
    # another closed client and the template run never see it
    assert run_as("gone-2", lambda: dict(clients.tw.store)) == {}
    assert "k" not in run_as(None, lambda: dict(clients.tw.store))

"""Base class of the property objects over one component record."""


class props:
    def __init__(self, res):
        self.resource = res
        self.id = res["id"]

    def update_cm(self):
        """Push this record to the browser."""
        from .main import update_cm
        update_cm(self.id)

    def update(self):
        """Push this record to the browser."""
        self.update_cm()

class props:
    def __init__(self, res):
        self.resource = res
        self.id = res["id"]

    def update_cm(self):
        from .main import update_cm
        update_cm(self.id)

    update = update_cm

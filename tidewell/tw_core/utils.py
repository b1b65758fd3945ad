def convertPath2Url(path):
    raise RuntimeError("no server")

"""Error hook of the page notifications."""
import traceback


async def my_error_handle(e):
    """Print the traceback of `e`, an exception raised by a page hook."""
    traceback.print_exception(type(e), e, e.__traceback__)

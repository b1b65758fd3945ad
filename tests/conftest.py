"""Importing the package first installs the short module names (`tidestream`,
`tw_core`, ...) that several test modules import directly."""
import tidewell  # noqa: F401

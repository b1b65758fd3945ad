"""tidewell: turn a plain Python script into an interactive web application."""

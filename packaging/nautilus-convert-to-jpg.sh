#!/bin/sh
# "Convert to JPG" in the Scripts menu of GNOME Files (Nautilus), which hands
# a script the selected local files as its arguments.
exec heic-to-jpg --convert "$@"

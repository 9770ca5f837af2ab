#!/bin/sh
# Makes the hidden symbols of the archive's one object local, so that no
# internal name of the library meets a caller's. The object's COMDAT groups
# go first: the library keeps its own copies of the inline code it uses,
# and a caller's copies of the same code stay the caller's.
# Usage: localize_hidden.sh OBJCOPY OBJECT
set -eu
objcopy=$1 object=$2
"$objcopy" --remove-section=.group "$object"
"$objcopy" --localize-hidden "$object"

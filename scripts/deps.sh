#!/bin/sh
# Installs what the build needs and a new machine lacks: libgd's headers and
# pkg-config. Everything else (g++, cmake, GoogleTest, OpenMP) ships with it.
set -e
if pkg-config --exists gdlib 2>/dev/null; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgd-dev pkg-config >/dev/null
else
    echo "libgd's development files are missing; as root run:" >&2
    echo "  apt-get install libgd-dev pkg-config" >&2
    exit 1
fi

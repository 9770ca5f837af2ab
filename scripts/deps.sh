#!/bin/sh
# Installs what the build and its tests need and a new machine may lack:
# pkg-config and the headers of each input format's library (libjpeg,
# libwebp, giflib, libtiff, libpng, zlib), and groff and man for the manual
# page test. Everything else (g++, cmake, GoogleTest) ships with it.
set -e
missing=
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkg-config"
pkg-config --exists libjpeg 2>/dev/null || missing="$missing libjpeg-dev"
pkg-config --exists libwebp libwebpdemux 2>/dev/null || missing="$missing libwebp-dev"
[ -f /usr/include/gif_lib.h ] || missing="$missing libgif-dev"
pkg-config --exists libtiff-4 2>/dev/null || missing="$missing libtiff-dev"
pkg-config --exists libpng 2>/dev/null || missing="$missing libpng-dev"
# A PNG's image data inflated whole.
pkg-config --exists libdeflate 2>/dev/null || missing="$missing libdeflate-dev"
pkg-config --exists zlib 2>/dev/null || missing="$missing zlib1g-dev"
command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
command -v man >/dev/null 2>&1 || missing="$missing man-db"
if [ -z "$missing" ]; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
else
    echo "packages the build needs are missing; as root run:" >&2
    echo "  apt-get install$missing" >&2
    exit 1
fi

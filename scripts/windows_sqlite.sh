#!/usr/bin/env bash
# SQLite for the Windows cross build, made from Debian's own source package of the SQLite that
# the Linux build uses, once per machine, into a cache outside the clone keyed by the package's
# version and the target. Prints the folder that holds include/sqlite3.h and lib/libsqlite3.a.
#   scripts/windows_sqlite.sh                 64-bit (x86_64-w64-mingw32)
#   scripts/windows_sqlite.sh i686-w64-mingw32
#   scripts/windows_sqlite.sh --cached [TRIPLE]   only the folder when it is made (else nothing)
# Needs a deb-src entry for the release (scripts/install_windows_deps.sh adds one), dpkg-dev,
# tcl (SQLite's build makes its single-file amalgamation with tclsh) and debian-keyring, against
# which dpkg-source checks the source package's signature. VX3WT_CACHE_DIR moves the cache.
set -euo pipefail
cached_only=false
if [ "${1:-}" = "--cached" ]; then
  cached_only=true
  shift
fi
triple="${1:-x86_64-w64-mingw32}"
version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "windows_sqlite.sh: libsqlite3-dev is not installed (scripts/install_deps.sh installs it)" >&2
  exit 1
fi
cache="${VX3WT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vx3wt}"
out="$cache/sqlite-$version-$triple"
if [ -f "$out/lib/libsqlite3.a" ] && [ -f "$out/include/sqlite3.h" ]; then
  echo "$out"
  exit 0
fi
$cached_only && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  # apt checks the files against the archive's signed index; dpkg-source then checks the
  # maintainer's signature of the .dsc against Debian's keyring.
  apt-get source --download-only -qq "sqlite3=$version" >/dev/null 2>&1 ||
    { echo "windows_sqlite.sh: apt-get source sqlite3=$version failed (is there a deb-src entry?)" >&2; exit 1; }
  dpkg-source --require-valid-signature -x sqlite3_*.dsc src >/dev/null ||
    { echo "windows_sqlite.sh: the source package's signature could not be checked" >&2; exit 1; }
  cd src
  ./configure -q >/dev/null 2>&1
  make -s sqlite3.c >/dev/null 2>&1 ||
    { echo "windows_sqlite.sh: the amalgamation sqlite3.c could not be made (tcl?)" >&2; exit 1; }
  # The options of Debian's own build (debian/rules), so the record behaves on Windows as on Linux.
  "$triple-gcc" -O2 -fno-strict-aliasing \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 \
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB \
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 \
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c sqlite3.c -o sqlite3.o
  "$triple-ar" rcs libsqlite3.a sqlite3.o
  staging="$out.tmp.$$"
  mkdir -p "$staging/include" "$staging/lib"
  cp sqlite3.h sqlite3ext.h "$staging/include/"
  cp libsqlite3.a "$staging/lib/"
  rm -rf "$out"
  mv "$staging" "$out"
)
echo "$out"

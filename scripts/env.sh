# Sourced by the scripts: shared settings for builds from this checkout.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache: a fresh clone in another folder reuses the objects of an earlier build.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
# Precompiled headers are cacheable only with these relaxations.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
jobs="$(nproc)"

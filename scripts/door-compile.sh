#!/bin/sh
# Compiles a file of the PC or the door, then holds what the compiler read to
# the layers: every header in its dependency file (the compiler's own list,
# whatever the include was spelled as) is a system header, the prelude, a
# no_host/ stand-in, or a header of the folders the file's target may see.
# A file that reads any other fails its build, naming the file and the header.
#   door-compile.sh SOURCE_DIR BUILD_DIR ALLOWED -- COMPILER ARGS...
# ALLOWED: the src/-relative folders (or headers) the target sees, ':' between.
source_dir=$1 build_dir=$2 allowed=$3
shift 4
"$@" || exit $?
depfile="" object="" source="" prev=""
for arg in "$@"; do
    case $prev in
        -MF) depfile=$arg ;;
        -o) object=$arg ;;
        -c) source=$arg ;;
    esac
    prev=$arg
done
[ -n "$depfile" ] && [ -f "$depfile" ] || exit 0
# The list's paths: everything after the first ':' of the rule, one a line.
paths=$(sed -e '1s/^[^:]*://' -e 's/\\$//' "$depfile" | tr ' ' '\n' | sed '/^$/d')
# shellcheck disable=SC2086
resolved=$(cd "$build_dir" && realpath -m $paths) || exit 0
src=$(realpath -m "$source_dir/src")
prelude=$(realpath -m "$source_dir/cmake/prelude.h")
no_host=$(realpath -m "$build_dir/layers/no_host")
root=$(realpath -m "$source_dir")
build=$(realpath -m "$build_dir")
me=$(realpath -m "$source")
bad=""
for path in $resolved; do
    case $path in
        "$me" | "$prelude" | "$no_host"/*) continue ;;
        "$src"/*)
            rel=${path#"$src"/}
            ok=""
            old_ifs=$IFS
            IFS=:
            for seen in $allowed; do
                case $rel in "$seen" | "$seen"/*) ok=1 ;; esac
            done
            IFS=$old_ifs
            [ -n "$ok" ] || bad="$bad $rel"
            ;;
        "$root"/* | "$build"/*) bad="$bad $path" ;;
    esac
done
if [ -n "$bad" ]; then
    for header in $bad; do
        echo "layers: ${source#"$root"/} reads $header, outside the PC and the door folders it may see" >&2
    done
    rm -f "$object"
    exit 1
fi
exit 0

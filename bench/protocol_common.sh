# Sourced by the protocol benchmarks (protocol_cascade.sh, protocol_scaling.sh)
# after their settings: the programs of the build folder given as $1 (default
# build), the validation's Python, threads bound to cores unless
# OMP_PROC_BIND says otherwise, a scratch folder removed on exit, and median.
build=$(cd "${1:-build}" && pwd)
bin=$build/fecascade
setup=$build/tools/fecascade-setup
support=$here/protocol_support.py
python=/usr/bin/python3
export OMP_PROC_BIND=${OMP_PROC_BIND:-true}
[ -x "$bin" ] && [ -x "$setup" ] || { echo "no programs in $build; build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median of the numbers on standard input, one per line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

#!/bin/bash
# The Debian package made, checked, installed, run and purged for real:
#   deb-install-remove.sh <build folder> <cpack program>
# Builds the package from the build tree into a private folder, runs lintian (errors fail),
# installs it with apt-get, checks the installed layout, runs /usr/bin/KoraVeltra --doctor in
# a private home, then removes and purges it and checks that nothing of it is left.
# Needs root or password-less sudo (else exit 77: skipped). Leaves the machine as it found it,
# also when a check fails half-way; refuses (skips) when a koraveltra package or a program
# folder /usr/lib/koraveltra is there already.
set -euo pipefail

build=${1:?build folder}
cpack=${2:-cpack}
readonly skip=77 package=koraveltra programs=/usr/lib/koraveltra

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIPPED: $*"
    exit "$skip"
}
pass() { echo "ok: $*"; }

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    skip "installing a package needs root or password-less sudo"
fi
for tool in apt-get dpkg dpkg-deb dpkg-query lintian ldd readelf; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build/CPackConfig.cmake missing: configure the build first"

# Another installation of the programs is somebody else's: leave it alone.
installed_status() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
status=$(installed_status)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
    skip "a $package package is on this machine already (status $status)"
fi
[ -e "$programs" ] && skip "$programs is there already, not from a package"

work=$(mktemp -d "${TMPDIR:-/tmp}/koraveltra-package.XXXXXX")
chmod 755 "$work" # apt-get reads the package as its sandbox user
installed_by_us=false
cleanup() {
    local code=$?
    if $installed_by_us; then
        status=$(installed_status)
        if [ -n "$status" ] && [ "$status" != not-installed ]; then
            echo "cleaning up: purging $package"
            "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1 ||
                "${as_root[@]}" dpkg --purge "$package" >/dev/null 2>&1 || true
        fi
    fi
    rm -rf "$work"
    exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build ----------------------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/"$package"_*.deb)
[[ "${#debs[@]}" -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no single ${package}_*.deb: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "${package}_${version}_${arch}.deb" ] || fail "file name $(basename "$deb") does not match $version/$arch"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch, machine $(dpkg --print-architecture)"
pass "built $(basename "$deb")"

# Installs files and runs nothing: no maintainer scripts, only these control files.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control_files" = "conffiles control md5sums " ] || fail "control files: $control_files"
pass "no maintainer scripts"

# --- lintian --------------------------------------------------------------------------
lintian_output=$(lintian --fail-on error "$deb" 2>&1) || { echo "$lintian_output" >&2; fail "lintian reports errors"; }
echo "$lintian_output" | grep -v -e 'root privileges' -e '^$' | sed 's/^/lintian: /' || true
pass "lintian: no errors"

# Every package path, and which of them (shared folders such as /usr/bin) were here before.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$work/paths"
: >"$work/present-before"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path" >>"$work/present-before"; fi
done <"$work/paths"

# --- install --------------------------------------------------------------------------
# The package alone: anything else apt-get would bring in would stay on the machine.
simulation=$(apt-get install -s -q "$deb" 2>&1) || { echo "$simulation" >&2; fail "apt-get cannot install the package"; }
others=$(echo "$simulation" | awk '$1 == "Inst" && $2 != "'"$package"'" {print $2}' | tr '\n' ' ')
[ -z "$others" ] || fail "installing would also install: $others(install them first, see scripts/deps.sh)"
installed_by_us=true
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install failed"; }
[ "$(installed_status)" = installed ] || fail "dpkg says $(installed_status) after the install"
[ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "installed version is not $version"
pass "installed $version"

# The program folder, laid out as the build tree's bin/, and nothing else: no test plug-ins
# (bin/KoraTest), no separate debug information.
expected_files="Kora/KoraLxGPKICryptATLADPT.so KoraLxGPKICryptATL.so KoraVeltra KoraVeltraDialog \
KoraVeltraDriverHost KoraVeltraMonitor com-classes.reg icons/koraveltra-monitor.svg icons/koraveltra-running.svg \
icons/koraveltra-stopped.svg"
program_files=$(cd "$programs" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$program_files" = "$expected_files " ] || fail "$programs holds: $program_files"
# Every file and folder of the package belongs to root and only root may change it.
while read -r path; do
    [ -L "$path" ] && continue
    owner_mode=$(stat -c '%U %a' "$path")
    case "$path" in
        /etc/*|/usr/share/*|*.reg|*.svg) expected_file=644 ;;
        *.so) expected_file=644 ;; # plug-ins loaded by path: not executable (Debian policy)
        *) expected_file=755 ;;
    esac
    if [ -d "$path" ]; then expected="root 755"; else expected="root $expected_file"; fi
    [ "$owner_mode" = "$expected" ] || fail "$path is '$owner_mode', expected '$expected'"
done <"$work/paths"
# Stripped: no symbol table or debug information left in the programs and plug-ins.
for elf in "$programs"/KoraVeltra "$programs"/KoraVeltraMonitor "$programs"/KoraVeltraDialog \
    "$programs"/KoraVeltraDriverHost "$programs"/KoraLxGPKICryptATL.so "$programs"/Kora/KoraLxGPKICryptATLADPT.so; do
    if readelf -S -W "$elf" | grep -qE ' \.(symtab|debug_info) '; then fail "$elf is not stripped"; fi
done
pass "program folder $programs: files, owners, modes, stripped"

# Every library the programs load comes from a package the package depends on.
package_of() { # the package that installed a library file, found under any of its names
    local file=$1 candidate name owner
    [ -n "$file" ] || return 0
    for candidate in "$file" "$(readlink -f "$file")"; do
        for name in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
            if owner=$(dpkg-query -S "$name" 2>/dev/null); then
                echo "${owner%%:*}"
                return 0
            fi
        done
    done
}
depends=$(dpkg-query -W -f='${Depends}' "$package")
depends_names=" $(echo "$depends" | sed 's/([^)]*)//g; s/[,|]/ /g' | tr -s ' ') "
for elf in "$programs"/KoraVeltra "$programs"/KoraVeltraMonitor "$programs"/KoraVeltraDialog \
    "$programs"/KoraVeltraDriverHost "$programs"/KoraLxGPKICryptATL.so "$programs"/Kora/KoraLxGPKICryptATLADPT.so; do
    ! ldd "$elf" | grep -q 'not found' || fail "$elf: $(ldd "$elf" | grep 'not found')"
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owner=$(package_of "$(ldd "$elf" | awk -v so="$soname" '$1 == so {print $3} $1 ~ "/" so "$" {print $1}')")
        [ -n "$owner" ] || fail "$elf needs $soname, which no package provides"
        case "$depends_names" in *" $owner "*) ;; *) fail "$elf needs $soname from $owner, not in Depends: $depends" ;; esac
    done
done
case "$depends_names" in *" pcscd "*) ;; *) fail "Depends lacks pcscd: $depends" ;; esac
pass "Depends covers every library the programs need, and pcscd"

# Links in /usr/bin for the user's programs only.
for program in KoraVeltra KoraVeltraMonitor; do
    [ -L "/usr/bin/$program" ] || fail "/usr/bin/$program is not a link"
    [ "$(readlink -f "/usr/bin/$program")" = "$programs/$program" ] || fail "/usr/bin/$program leads to $(readlink -f "/usr/bin/$program")"
done
[ ! -e /usr/bin/KoraVeltraDialog ] || fail "/usr/bin/KoraVeltraDialog: the dialog program is not the users'"
[ ! -e /usr/bin/KoraVeltraDriverHost ] || fail "/usr/bin/KoraVeltraDriverHost: the driver host is not the users'"
pass "links /usr/bin/KoraVeltra, /usr/bin/KoraVeltraMonitor"

# Configuration under /etc, as conffiles; the autostart entry starts the packaged monitor.
entry=/etc/xdg/autostart/koraveltra-monitor.desktop
[ -f "$entry" ] || fail "$entry is missing"
grep -qx 'Exec="/usr/bin/KoraVeltraMonitor"' "$entry" || fail "$entry does not start /usr/bin/KoraVeltraMonitor: $(grep '^Exec' "$entry")"
grep -qx 'Type=Application' "$entry" || fail "$entry is no application entry"
[ -f /etc/koraveltra/README ] || fail "/etc/koraveltra/README is missing"
grep -q 'adapter-allowed-domains' /etc/koraveltra/README || fail "/etc/koraveltra/README does not explain the domain files"
[ ! -e /usr/etc ] || [ -z "$(dpkg -S /usr/etc 2>/dev/null)" ] || fail "the package installs into /usr/etc"
conffiles=$(dpkg-query -W -f='${Conffiles}\n' "$package" | awk 'NF {print $1}' | sort | tr '\n' ' ')
[ "$conffiles" = "/etc/koraveltra/README $entry " ] || fail "conffiles: $conffiles"
for file in /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.Debian.gz \
    /usr/share/man/man1/KoraVeltra.1.gz /usr/share/man/man1/KoraVeltraMonitor.1.gz; do
    [ -f "$file" ] || fail "$file is missing"
done
pass "autostart entry, /etc/koraveltra, conffiles, documentation"

# --- run ------------------------------------------------------------------------------
# The self-check from /usr/bin as a user would start it, in a private home. It exits 0 or 1
# by what this machine has; it must have run through and printed its report.
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
doctor_status=0
(cd "$home" && env -i HOME="$home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    /usr/bin/KoraVeltra --doctor >"$work/doctor.out" 2>"$work/doctor.err") || doctor_status=$?
cat "$work/doctor.out"
if [ "$doctor_status" -gt 1 ]; then
    cat "$work/doctor.err" >&2
    fail "KoraVeltra --doctor ended with $doctor_status"
fi
report_line() { grep -qE "^(ok|warn|fail) +$1" "$work/doctor.out" || fail "no doctor line '$1'"; }
report_line 'pcscd '
report_line 'pkcs11 folder '
report_line "domains adapter +/etc/koraveltra/adapter-allowed-domains "
report_line "domains component +/etc/koraveltra/component-allowed-domains "
report_line "folder working +$home/.local/share/KoraVeltra "
pass "/usr/bin/KoraVeltra --doctor ran (exit $doctor_status)"

# --- remove and purge -----------------------------------------------------------------
echo "# an administrator's change" | "${as_root[@]}" tee -a /etc/koraveltra/README >/dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
[ "$(installed_status)" = config-files ] || fail "after remove dpkg says $(installed_status), not config-files"
[ ! -e "$programs" ] || fail "$programs is left after remove"
grep -q "an administrator's change" /etc/koraveltra/README || fail "remove lost the administrator's /etc/koraveltra/README"
pass "remove: programs gone, configuration kept"

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
status=$(installed_status)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after purge dpkg says $status"
[ -z "$(dpkg -L "$package" 2>/dev/null)" ] || fail "dpkg -L $package still lists files"
left=()
while read -r path; do
    grep -qxF "$path" "$work/present-before" && continue
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/paths"
[ "${#left[@]}" -eq 0 ] || fail "left after purge: ${left[*]}"
installed_by_us=false
pass "purge: nothing of the package is left"

#!/usr/bin/env bash
# The Debian packages, end to end: builds them from a build folder with scripts/package,
# compares what they hold with packaging/*.contents, runs lintian, installs the program's
# package into this machine with apt-get, starts the installed program under Xvfb from the
# command its desktop entry names, updates it with the installed pylonar-update to a package of
# a higher version, purges it and checks that none of its files is left; then the same for the
# cloud service's package, when the build has it.
#
#   package_test.sh <source folder> <build folder> <version> [<screen grab program>]
#
# Installing changes /usr, so everything after the install runs as root only (exit 77, a skip,
# elsewhere), one run at a time on this machine (a lock beside dpkg's), and the packages are
# purged again however the run ends.
set -euo pipefail

src="$1"
build="$2"
version="$3"
grab="${4:-}"
arch="$(dpkg --print-architecture)"
SKIP=77

work="$(mktemp -d "${TMPDIR:-/tmp}/pylonar-package-test.XXXXXX")"
chmod 0755 "$work"
pids=()
installed=()

say() { printf 'package test: %s\n' "$*"; }
fail() {
  printf 'package test: FAILED: %s\n' "$*" >&2
  exit 1
}

# The state of a package on this machine (empty when dpkg does not know it).
status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }

cleanup() {
  local rc=$?
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  # A copy of the program that the updater started and no step found ends too.
  pkill -KILL -f "^${machine:-/usr/lib/pylonar}/Pylonar" 2>/dev/null
  for pkg in "${installed[@]}"; do
    status="$(status_of "$pkg")"
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
      say "purging $pkg after the run"
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "$pkg" >/dev/null 2>&1
    fi
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- Build the packages (the step scripts/test pays for) ----

started=$(date +%s)
"$src/scripts/package" "$build" "$work/out" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "scripts/package failed"
}
say "packaging took $(($(date +%s) - started)) s"
deb="$work/out/pylonar_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") (made: $(ls "$work/out"))"
cloud_deb="$work/out/pylonar-cloud_${version}_${arch}.deb"
cloud_skip=""
if [ ! -f "$cloud_deb" ]; then
  cloud_deb=""
  cloud_skip="this build has no pylonar-cloud"
elif ! ls "$src"/cloud_service/systemd/*.service >/dev/null 2>&1; then
  cloud_deb=""
  cloud_skip="cloud_service/ has no systemd unit yet"
fi
say "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
say "Depends: $(dpkg-deb -f "$deb" Depends)"
# The default UI font draws Korean, Japanese and Chinese: a clean system gets it with the package.
for font in fonts-noto-cjk fonts-nanum; do
  grep -qw -- "$font" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "the package does not recommend $font"
done
# Qt loads its platform by the session's kind: a desktop session without X11 needs the Wayland one.
grep -qw -- qt6-wayland <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package does not depend on qt6-wayland"

# ---- What the packages hold ----

# The listing as "<mode> <path>[ -> <target>]" for files and links, our private shared
# libraries (a build of shared libraries has them) left out; directories only for ownership.
listing() {
  dpkg-deb --contents "$1" | awk '
    { owner = $2; sub(/^\.\//, "", $6) }
    owner != "root/root" { print "owner " owner " " $6; next }
    $1 ~ /^d/ { next }
    $6 ~ /^usr\/lib\/pylonar(-cloud)?\/libpylonar_[a-z0-9_]+\.so$/ { next }
    { line = $1 " " $6; if (NF >= 8 && $7 == "->") line = line " -> " $8; print line }' | sort
}
check_contents() {
  local deb="$1" expected="$2"
  listing "$deb" >"$work/contents.seen"
  sort "$expected" | sed "s/@VERSION@/$version/g" >"$work/contents.expected"
  if ! diff -u "$work/contents.expected" "$work/contents.seen" >"$work/contents.diff"; then
    cat "$work/contents.diff" >&2
    fail "$(basename "$deb") does not hold what $(basename "$expected") lists (- expected, + found)"
  fi
}
check_contents "$deb" "$src/packaging/pylonar.contents"
[ -z "$cloud_deb" ] || check_contents "$cloud_deb" "$src/packaging/pylonar-cloud.contents"
[ "$(dpkg-deb -f "$deb" Package)" = pylonar ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"

# ---- lintian: no error, and only the warnings docs/packaging.md explains ----

allowed="$(sed -n 's/^| `\([a-z0-9.+-]*\)` | warning |.*/\1/p' "$src/docs/packaging.md")"
for p in "$deb" $cloud_deb; do
  lintian --tag-display-limit 0 --display-level '>=warning' "$p" >"$work/lintian.log" 2>&1 || true
  while read -r kind _ tag _; do
    case "$kind" in
      E:) fail "lintian error on $(basename "$p"): $(grep -m1 " $tag" "$work/lintian.log")" ;;
      W:) grep -qx -- "$tag" <<<"$allowed" || fail "lintian warning that docs/packaging.md does not explain: $(grep -m1 " $tag" "$work/lintian.log")" ;;
    esac
  done <"$work/lintian.log"
  say "lintian on $(basename "$p"): $(grep -c '^[EW]:' "$work/lintian.log" || true) warning line(s), all explained"
done

if [ "$(id -u)" -ne 0 ]; then
  say "SKIPPED the install, update and purge: they need root (run scripts/test as root)"
  exit $SKIP
fi
# One run at a time on this machine: other builds' tests install the same packages.
exec 9>/run/lock/pylonar-package-test.lock
flock 9
# A run that was killed may have left its packages; a package of another version is someone's.
for pkg in pylonar pylonar-cloud; do
  [ "$(status_of "$pkg")" = installed ] || continue
  have="$(dpkg-query -W -f='${Version}' "$pkg")"
  [ "$have" = "$version" ] || [ "$have" = "$version.1" ] || fail "$pkg $have is installed on this machine; the test would replace it"
  say "purging $pkg $have left by an earlier run"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "$pkg" >/dev/null 2>&1
done

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    return 1
  }
}

# ---- Install the program's package ----

installed+=(pylonar)
apt_install "$deb" || fail "apt-get install $(basename "$deb")"
[ "$(dpkg-query -W -f='${Version}' pylonar)" = "$version" ] || fail "installed version"
dpkg-query -L pylonar >"$work/files"
machine=/usr/lib/pylonar
# Every program and library of the package finds the libraries it needs from where it lies.
while read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  grep -q '^ELF' <<<"$(file -b "$f")" || continue
  if grep -q 'not found' <<<"$(ldd "$f" 2>&1)"; then
    fail "$f does not find: $(ldd "$f" | grep 'not found' | tr -s ' \t' ' ')"
  fi
done <"$work/files"
# The service's unit is installed, not enabled.
[ ! -e /etc/systemd/system/multi-user.target.wants/PylonarService.service ] || fail "the service's unit is enabled"
# The translation tables are found beside the installed program: the help is in English.
help="$(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work" /usr/bin/pylonar --help)" || fail "pylonar --help"
grep -q '^  -h, --help  *Show this help$' <<<"$help" || fail "the installed program's help is not translated: $help"
# The man page names every option the help prints.
man_options="$(zcat /usr/share/man/man1/pylonar.1.gz | grep '^\.B' | grep -o '\\-\\-[a-z\\-]*' | sed 's/\\-/-/g' | sort -u)"
for opt in $(sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p' <<<"$help"); do
  grep -qx -- "$opt" <<<"$man_options" || fail "the man page lacks $opt"
done
[ "$(env -i PATH=/usr/bin:/bin HOME="$work" /usr/bin/pylonar --version)" = "Pylonar $version" ] ||
  fail "the installed program's version is not the package's"

# ---- The installed program under Xvfb, started as the desktop entry says ----

desktop=/usr/share/applications/app.pylonar.Pylonar.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
send_to=/usr/share/applications/app.pylonar.Pylonar.SendTo.desktop
desktop-file-validate "$send_to" || fail "desktop-file-validate $send_to"
appstreamcli validate --no-net /usr/share/metainfo/app.pylonar.Pylonar.metainfo.xml >"$work/appstream.log" 2>&1 ||
  fail "the AppStream data: $(cat "$work/appstream.log")"
command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
exe="$(command -v "$command")" || fail "the desktop entry's command $command is not on PATH"
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 0700 "$work/run"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display <"$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
# A session bus of the session's own, as a desktop session has one. Without one the D-Bus
# library starts one for the display from inside the program, forking a process that, in a
# program under the address sanitizer, can wait forever for a lock another thread held at the
# fork, and the program's start with it.
bus="$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" dbus-daemon --session --fork --print-address=1 --print-pid=1)" ||
  fail "no session bus"
pids+=("$(sed -n 2p <<<"$bus")")
session=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive HOME="$home" XDG_RUNTIME_DIR="$work/run" DISPLAY=":$display" LANG=C.UTF-8
  DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}")

# The sanitized program starts slowly on a machine that runs the other tests meanwhile, so
# every start of it has the same generous limit.
start_limit=300
# The titles of the windows shown, for a failure's words.
shown_windows() {
  local w
  for w in $("${session[@]}" xdotool search --onlyvisible --name '' 2>/dev/null); do
    printf '"%s" ' "$("${session[@]}" xdotool getwindowname "$w" 2>/dev/null)"
  done
}
# The program's window, by its title, once it shows within $1 s; what follows $1 is said of
# it (getwindowpid: its process id instead).
main_window() {
  timeout "$1" "${session[@]}" xdotool search --sync --onlyvisible --name '^Pylonar$' "${@:2}" 2>/dev/null | head -n1
}
window_pid() { main_window "$1" getwindowpid; }
# Where each running copy of the installed program is, thread by thread (the innermost frames),
# for a failure's words when its window does not show; nothing where gdb is not installed.
program_stacks() {
  command -v gdb >/dev/null || return 0
  local pid
  for pid in $(pgrep -f "^$machine/Pylonar" 2>/dev/null | head -3); do
    printf '\n-- the program %s, thread by thread:\n' "$pid"
    timeout 120 gdb -q -p "$pid" -batch -ex 'set pagination off' -ex 'thread apply all bt 12' 2>/dev/null |
      grep -E '^(Thread |#)' | cut -c1-200 | head -400
  done
}

started_at=$SECONDS
"${session[@]}" "$exe" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
shown="$(window_pid "$start_limit")" || true
[ "$shown" = "$program" ] || fail "no window of the installed program (log: $(tail -5 "$work/program.log"); windows shown: $(shown_windows))$(program_stacks)"
[ "$(readlink "/proc/$program/exe")" = "$machine/Pylonar" ] || fail "the program does not run from $machine"
if [ -n "$grab" ] && [ -x "$grab" ]; then
  mkdir -p "$build/packaging/screenshots"
  "${session[@]}" "$grab" "$build/packaging/screenshots/installed.png" >/dev/null 2>&1 || true
fi
say "the installed program shows its window ($((SECONDS - started_at)) s after its start)"

# ---- The installed updater installs a package of a higher version ----

next="$version.1"
staging="$home/.cache/pylonar-updates/$next"
mkdir -p "$staging"
next_deb="$staging/pylonar_${next}_${arch}.deb"
# Only the control member changes: the data member goes into the new package as it was, so the
# run needs room for one more compressed package and not for the unpacked program twice over.
rm -rf "$work/next"
mkdir -p "$work/next/control"
(cd "$work/next" && ar x "$deb")
shopt -s nullglob
control_member=("$work/next"/control.tar*)
data_member=("$work/next"/data.tar*)
shopt -u nullglob
[ "${#control_member[@]}" -eq 1 ] && [ "${#data_member[@]}" -eq 1 ] ||
  fail "$(basename "$deb") is not a control and a data member: $(ls "$work/next")"
tar -xf "${control_member[0]}" -C "$work/next/control"
sed -i "s/^Version: .*/Version: $next/" "$work/next/control/control"
rm -f "${control_member[0]}"
tar --owner=0 --group=0 --numeric-owner -cf "$work/next/control.tar" -C "$work/next/control" .
(cd "$work/next" && ar rc "$next_deb" debian-binary control.tar "$(basename "${data_member[0]}")")
rm -rf "$work/next"
[ "$(dpkg-deb -f "$next_deb" Version)" = "$next" ] || fail "the rewritten package's version is $(dpkg-deb -f "$next_deb" Version)"
digest="$(sha256sum "$next_deb" | cut -c1-64)"
cp "$machine/pylonar-update" "$staging/pylonar-update"
# As the program starts it: from the staging copy, with the program's id; the program then ends.
"${session[@]}" "$staging/pylonar-update" "$program" "$next_deb" "$digest" "$machine" 1 >"$work/update.log" 2>&1 &
updater=$!
pids+=($updater)
kill "$program"
wait "$program" 2>/dev/null || true
# Beside the package's entries the program keeps no menu or Send-to entry of its own, which a
# purge would leave behind.
own="$(ls -A "$home/.local/share/applications" 2>/dev/null || true)"
[ -z "$own" ] || fail "the installed program wrote desktop entries of its own: $own"
rc=0
wait "$updater" || rc=$?
[ "$rc" -eq 0 ] || fail "pylonar-update exited $rc ($(cat "$staging/update.log" 2>/dev/null))"
[ "$(dpkg-query -W -f='${Version}' pylonar)" = "$next" ] || fail "the version after the update is $(dpkg-query -W -f='${Version}' pylonar), not $next"
grep -q ' msiexec 0$' "$staging/update.log" || fail "the updater's log: $(cat "$staging/update.log")"
[ ! -e "$next_deb" ] || fail "the updater left the package"
# It started the program again from its folder.
restarted="$(window_pid "$start_limit")" || true
[ -n "$restarted" ] || fail "the updated program did not come back (the updater's log: $(tail -5 "$staging/update.log" 2>/dev/null); what the started program wrote: $(tail -20 "$work/update.log" 2>/dev/null); its log: $(find "$home" -name trace.log -exec tail -20 {} \; 2>/dev/null); running: $(pgrep -a -f "$machine/Pylonar" 2>/dev/null | head -3))$(program_stacks)"
[ "$(readlink "/proc/$restarted/exe")" = "$machine/Pylonar" ] || fail "the restarted program does not run from $machine"
pids+=($restarted)
kill "$restarted"
say "pylonar-update installed $next and started the program again"

# ---- The cloud service's package ----

if [ -n "$cloud_deb" ]; then
# A state folder made before the package, as the service run by hand as root leaves it (the
# run makes it itself, so that a folder some other work left there makes no difference): the
# install gives the folder and the service's own database in it to the service, leaves the rest
# root's, follows no link in it, and notes what it held for the purge.
rm -rf /var/lib/pylonar-cloud
mkdir -p /var/lib/pylonar-cloud/by-hand
echo 'a run by hand' >/var/lib/pylonar-cloud/by-hand/cloud.log
: >/var/lib/pylonar-cloud/cloud.db
touch "$work/outside"
ln -sfn "$work/outside" /var/lib/pylonar-cloud/outside
installed+=(pylonar-cloud)
apt_install "$cloud_deb" || fail "apt-get install $(basename "$cloud_deb")"
getent passwd pylonar-cloud >/dev/null || fail "no pylonar-cloud user"
[ "$(stat -c %U /var/lib/pylonar-cloud)" = pylonar-cloud ] || fail "/var/lib/pylonar-cloud does not belong to the service"
[ "$(stat -c %U /var/lib/pylonar-cloud/cloud.db)" = pylonar-cloud ] || fail "the database made before the package is not the service's"
for f in /var/lib/pylonar-cloud/by-hand /var/lib/pylonar-cloud/by-hand/cloud.log /var/lib/pylonar-cloud/outside; do
  [ "$(stat -c %U "$f")" = root ] || fail "$f, made before the package and none of the service's files, changed owner"
done
[ "$(stat -c %U "$work/outside")" = root ] || fail "the install followed a link in the state folder"
[ "$(stat -c '%U:%G %a' /etc/pylonar-cloud/config)" = "root:pylonar-cloud 640" ] || fail "the configuration's owner and mode"
grep -qx /etc/pylonar-cloud/config <(dpkg-query --control-show pylonar-cloud conffiles | cut -d' ' -f1) ||
  fail "the configuration is no conffile"
unit=/usr/lib/systemd/system/pylonar-cloud.service
[ -f "$unit" ] || fail "no $unit"
[ ! -e /etc/systemd/system/multi-user.target.wants/pylonar-cloud.service ] || fail "the cloud unit is enabled"
# The man page names every command the help prints.
cloud_help="$(/usr/bin/pylonar-cloud --help)" || fail "pylonar-cloud --help"
# grep reads zcat's whole output: under pipefail a grep -q that stops at its match would make
# zcat's last write fail and the pipe with it.
grep -q '^# pylonar-cloud' <<<"$(zcat /usr/share/doc/pylonar-cloud/cloud-service.md.gz)" ||
  fail "the service's documentation is not in /usr/share/doc/pylonar-cloud"
cloud_man="$(zcat /usr/share/man/man8/pylonar-cloud.8.gz | sed -n 's/^\.BI\{0,1\} "\{0,1\}\([a-z][a-z ]*[a-z]\).*/\1/p')"
while read -r cmd; do
  grep -qx -- "$cmd" <<<"$cloud_man" || fail "the cloud man page lacks the command '$cmd'"
done < <(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\( [a-z][a-z]*\)\{0,1\}\)\( [A-Z].*\| *\)  .*/\1/p' <<<"$cloud_help")

# The service from its unit: with systemd where it runs, else the unit's command by hand as the
# unit's user, on a loopback port of its own choice, with the certificate the package made at
# the paths the configuration names by default (its authority is ca.pem).
tls=/etc/pylonar-cloud
[ "$(stat -c '%U:%G %a' "$tls/tls.key")" = "root:pylonar-cloud 640" ] || fail "the made key's owner and mode"
openssl verify -CAfile "$tls/ca.pem" "$tls/tls.crt" >/dev/null || fail "the made certificate is not signed by ca.pem"
printf 'listen = 127.0.0.1\nport = 0\npassword_cost = min\n' >>/etc/pylonar-cloud/config
user="$(sed -n 's/^User=//p' "$unit")"
user="${user:-root}"
read -r -a exec_start <<<"$(sed -n 's/^ExecStart=[-@:+!]*//p' "$unit")"
# The operator's first step after the configuration: the database's schema.
runuser -u "$user" -- /usr/bin/pylonar-cloud migrate >"$work/migrate.log" 2>&1 ||
  fail "pylonar-cloud migrate: $(cat "$work/migrate.log")"
# The accounts' data is the service user's alone.
[ "$(stat -c '%U %a' /var/lib/pylonar-cloud/cloud.db)" = "$user 600" ] || fail "cloud.db's owner and mode"
# The service prints "port <n>" once it listens.
if [ -d /run/systemd/system ]; then
  systemctl start pylonar-cloud.service || fail "systemctl start pylonar-cloud"
  exec 7< <(journalctl -u pylonar-cloud.service -f -o cat)
  pids+=($!)
else
  mkfifo "$work/cloud.out"
  runuser -u "$user" -- "${exec_start[@]}" >"$work/cloud.out" 2>"$work/cloud.err" &
  cloud=$!
  pids+=($cloud)
  exec 7<"$work/cloud.out"
fi
port=""
while read -r -t 30 line <&7; do
  case "$line" in "port "*) port="${line#port }" && break ;; esac
done
[ -n "$port" ] || fail "the cloud service did not start: $(cat "$work/cloud.err" 2>/dev/null | tail -5)"
curl -fsS --cacert "$tls/ca.pem" "https://localhost:$port/healthz" >/dev/null || fail "the service's health check"
password="$(openssl rand -hex 12)"
runuser -u "$user" -- /usr/bin/pylonar-cloud account add person@example.org <<<"$password" >"$work/account.out" ||
  fail "pylonar-cloud account add"
grep -q '^account .* person@example.org$' "$work/account.out" || fail "account add said: $(cat "$work/account.out")"
signin="$(curl -sS --cacert "$tls/ca.pem" -H 'Content-Type: application/json' \
  -d "{\"email\":\"person@example.org\",\"password\":\"$password\"}" "https://localhost:$port/v1/identity/signin")"
grep -q '"idToken"' <<<"$signin" || fail "the new account cannot sign in: $signin"
say "the installed cloud service runs from its unit's command and its new account signs in"

# The installed program signs into it as a person does: the service's address and its
# certificate in the program's settings, "Sign in" from the title bar's account menu, and the
# browser it opens the stand-in that does what the service's page does.
mkdir -p "$work/browser"
install -m 0755 "$src/testsupport/service_page_browser.py" "$work/browser/xdg-open"
cp "$tls/ca.pem" "$work/service-ca.crt"
data="$home/.local/share/Pylonar"
python3 - "$data/settings.json" "https://127.0.0.1:$port/v1" "$work/service-ca.crt" <<'SETTINGS'
import json, sys
path, base, ca = sys.argv[1:4]
try:
    settings = json.load(open(path))
except FileNotFoundError:
    settings = {}
settings.update({'cloudApiBase': base, 'cloudCaFile': ca})
json.dump(settings, open(path, 'w'))
SETTINGS
: >"$data/trace.log"
"${session[@]}" PATH="$work/browser:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
  PYLONAR_TEST_CA="$work/service-ca.crt" PYLONAR_TEST_EMAIL=person@example.org PYLONAR_TEST_PASSWORD="$password" \
  "$exe" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
started_at=$SECONDS
window="$(main_window "$start_limit")" || true
[ -n "$window" ] || fail "no window of the installed program for the sign-in within $start_limit s (log: $(tail -5 "$work/program.log"); its trace: $(tail -20 "$data/trace.log" 2>/dev/null); windows shown: $(shown_windows))$(program_stacks)"
say "the installed program shows its window for the sign-in ($((SECONDS - started_at)) s after its start)"
eval "$("${session[@]}" xdotool getwindowgeometry --shell "$window")"
# The account button sits left of the three caption buttons (46 px each) at the title bar's right end.
account_x=$((X + WIDTH - 3 * 46 - 6 - 16)) account_y=$((Y + 22))
visible() { "${session[@]}" xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
# The program takes clicks once its first paint is done: click until the menu's window shows.
# The splash goes before the main window takes clicks; what shows then is the baseline.
timeout "$start_limit" bash -c "while ${session[*]@Q} xdotool search --onlyvisible --name '^Pylonar splash\$' >/dev/null 2>&1; do sleep 0.2; done" ||
  fail "the splash did not go"
before="$(visible)"
menu=""
for _ in $(seq 1 40); do
  "${session[@]}" xdotool mousemove "$account_x" "$account_y" click 1
  for _ in $(seq 1 30); do
    if [ "$(visible)" -gt "$before" ]; then
      menu=shown
      break 2
    fi
    sleep 0.1
  done
done
[ -n "$menu" ] || fail "the account menu did not open"
"${session[@]}" xdotool key --delay 80 Down Return
# The service's certificate comes from the run's own authority: the program first says that
# the browser will warn, and goes on with the notice's default button.
notice='^(Your browser will show a warning|브라우저에 경고가 표시됩니다)$'
timeout 60 "${session[@]}" xdotool search --sync --onlyvisible --name "$notice" >/dev/null 2>&1 ||
  fail "no notice before the browser opened for the sign-in (log: $(tail -5 "$data/trace.log"))"
timeout 60 bash -c "while ${session[*]@Q} xdotool search --onlyvisible --name ${notice@Q} >/dev/null 2>&1; do
  ${session[*]@Q} xdotool key Return; sleep 0.5; done" || fail "the notice before the browser stays"
timeout 60 bash -c "until grep -q 'cloud: state Running' '$data/trace.log'; do sleep 0.2; done" ||
  fail "the installed program did not sign in: $(tail -15 "$data/trace.log")"
if [ -n "$grab" ] && [ -x "$grab" ]; then
  "${session[@]}" "$grab" "$build/packaging/screenshots/signed-in.png" >/dev/null 2>&1 || true
fi
say "the installed program signed into the installed service through its page"
kill "$program"
wait "$program" 2>/dev/null || true
# Beside the package's entries the program keeps no menu or Send-to entry of its own, which a
# purge would leave behind.
own="$(ls -A "$home/.local/share/applications" 2>/dev/null || true)"
[ -z "$own" ] || fail "the installed program wrote desktop entries of its own: $own"
if [ -d /run/systemd/system ]; then
  systemctl stop pylonar-cloud.service
else
  kill "$cloud"
  wait "$cloud" || true
fi
exec 7<&-
fi

# ---- Purge: none of the package's files is left, the person's data is ----

[ -d "$home/.local/share/Pylonar" ] || fail "the program kept no data in its folder"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq pylonar >"$work/apt.log" 2>&1 ||
  fail "apt-get purge pylonar: $(cat "$work/apt.log")"
left=""
while read -r f; do
  if [ -L "$f" ] || { [ -e "$f" ] && [ ! -d "$f" ]; }; then left="$left $f"; fi
done <"$work/files"
for f in /usr/lib/pylonar /usr/share/doc/pylonar /usr/local/lib/pylonar-service /etc/pylonar /var/log/pylonar \
  /var/cache/pylonar-update /etc/systemd/system/PylonarService.service; do
  if [ -e "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
done
[ -z "$left" ] || fail "left after purge:$left"
[ -d "$home/.local/share/Pylonar" ] || fail "the purge touched the person's data"
say "purged: no file of the package is left, the person's data is"

# ---- The cloud service's package, removed and purged ----

if [ -z "$cloud_deb" ]; then
  say "SKIPPED the cloud service's package: $cloud_skip"
  exit 0
fi
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 remove -y -qq pylonar-cloud >"$work/apt.log" 2>&1 ||
  fail "apt-get remove pylonar-cloud"
[ -d /var/lib/pylonar-cloud ] || fail "removal dropped the service's state"
[ -f /etc/pylonar-cloud/config ] || fail "removal dropped the configuration"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq pylonar-cloud >"$work/apt.log" 2>&1 ||
  fail "apt-get purge pylonar-cloud"
# What the folder held before the package stays, what the package and the service made goes.
for f in by-hand/cloud.log outside cloud.db; do
  [ -e "/var/lib/pylonar-cloud/$f" ] || [ -L "/var/lib/pylonar-cloud/$f" ] || fail "purge deleted $f, which the state folder held before the package"
done
for f in signing-keys device-proof.key tls-made held-before-package; do
  [ ! -e "/var/lib/pylonar-cloud/$f" ] || fail "purge left $f in the state folder"
done
[ ! -e /etc/pylonar-cloud ] || fail "purge left /etc/pylonar-cloud"
[ -e "$work/outside" ] || fail "purge followed a link in the state folder"
# A state folder the package made itself goes whole with the purge.
rm -rf /var/lib/pylonar-cloud
apt_install "$cloud_deb" || fail "apt-get install $(basename "$cloud_deb") again"
[ ! -e /var/lib/pylonar-cloud/held-before-package ] || fail "a folder the package made was taken for one made before it"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq pylonar-cloud >"$work/apt.log" 2>&1 ||
  fail "apt-get purge pylonar-cloud again"
[ ! -e /var/lib/pylonar-cloud ] || fail "purge left /var/lib/pylonar-cloud"
[ ! -e /etc/pylonar-cloud ] || fail "purge left /etc/pylonar-cloud"
say "the cloud service's package keeps its state on removal, drops what it made on purge and keeps what was there before it"

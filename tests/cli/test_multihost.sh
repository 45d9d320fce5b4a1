#!/usr/bin/env bash
# A folder of PDFs spread over two machines with GNU parallel: each PDF is sent to a host, converted
# there by "pixolund convert" and its images brought back, byte for byte what one local run of the
# folder writes. The two hosts are sshd daemons on loopback ports, started here as the current user
# with a throw-away configuration, so the test needs no machine but this one.
#   test_multihost.sh PIXOLUND FIXTURE-SCRIPT
set -euo pipefail
fail() { echo "test_multihost: $*" >&2; exit 1; }
show_logs() { tail -n 15 "$work"/sshd_*.log >&2; }
[ -x "$1" ] || fail "no program at $1"
program=$(realpath "$1")
fixtures=$(realpath "$2")
options=(--format png --dpi 72 --jobs 1)
for tool in /usr/sbin/sshd ssh ssh-keygen parallel rsync; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
daemons=()
# parallel's per-job folders (--wd ...) live under the login's home, ~/.parallel/tmp; --cleanup
# removes them, and the folders that held them go too when they were not there before.
login_home=$(getent passwd "$(id -un)" | cut -d: -f6)
scratch=$login_home/.parallel/tmp
made=()
[ -d "$login_home/.parallel" ] || made+=("$login_home/.parallel")
[ -d "$scratch" ] || made+=("$scratch")
before=$(ls -A "$scratch" 2>/dev/null || true)
cleanup() {
    for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir "${made[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# parallel keeps its state under HOME; the local reference run must not see stored options.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
unset XDG_RUNTIME_DIR
mkdir -p "$HOME" "$work/remote-home"

# Seven PDFs of one to twelve pages, some page sizes mixed, one name with a space.
mkdir "$work/pdf"
pages=$(/usr/bin/python3 - "$fixtures" "$work/pdf" <<'EOF'
import os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from make_fixtures import document
pages = {
    "alpha": [(200, 100)],
    "annual report": [(300, 200), (200, 300)],
    "brochure": [(144, 144)] * 3,
    "catalogue": [(120, 90)] * 12,
    "ledger": [(612, 792), (792, 612), (288, 216)],
    "memo": [(180, 240)] * 2,
    "zeta": [(100, 160)] * 5,
}
for name, sizes in pages.items():
    with open(os.path.join(sys.argv[2], name + ".pdf"), "wb") as f:
        f.write(document(sizes, title=name.encode()))
print(sum(len(sizes) for sizes in pages.values()))
EOF
)
count=$(find "$work/pdf" -name '*.pdf' | wc -l)

ssh-keygen -q -t ed25519 -N '' -f "$work/client" -C multihost
cp "$work/client.pub" "$work/authorized_keys"
cat >"$work/ssh" <<EOF
#!/bin/sh
exec ssh -F /dev/null -i '$work/client' -o IdentitiesOnly=yes -o BatchMode=yes \\
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \\
    -o ConnectTimeout=10 "\$@"
EOF
chmod +x "$work/ssh"

# Privilege separation needs its empty directory when sshd runs as root.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd
fi
read -r port_a port_b < <(/usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')
for host in a b; do
    port_var=port_$host
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_$host"
    cat >"$work/sshd_$host.conf" <<EOF
ListenAddress 127.0.0.1
Port ${!port_var}
HostKey $work/host_$host
PidFile $work/sshd_$host.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
EOF
    /usr/sbin/sshd -D -f "$work/sshd_$host.conf" -E "$work/sshd_$host.log" &
    daemons+=($!)
done

for port in "$port_a" "$port_b"; do
    tries=0
    until "$work/ssh" -p "$port" 127.0.0.1 true </dev/null 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            show_logs
            fail "sshd on port $port does not let us in"
        fi
        sleep 0.1
    done
done

timeout 300 "$program" convert "${options[@]}" --output "$work/local" "$work/pdf"

# Each job runs in a working folder of its own with a HOME of its own, so neither the PDFs nor
# the stored options of two jobs meet. The job prints the sshd address it came in through.
# rsync 3.2.4 and later would take the quotes parallel puts around a returned name with a space
# as part of the name; RSYNC_OLD_ARGS keeps the older reading.
mkdir "$work/spread"
cp "$work"/pdf/*.pdf "$work/spread/"
home="$(printf %q "$work/remote-home")/{#}"
job="echo \$SSH_CONNECTION; mkdir -p $home && env -u XDG_RUNTIME_DIR HOME=$home"
job+=" XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache"
job+=" $(printf %q "$program") convert ${options[*]} --output . {}"
cd "$work/spread"
RSYNC_OLD_ARGS=1 timeout 300 parallel --will-cite \
    -S "1/$work/ssh -p $port_a 127.0.0.1" -S "1/$work/ssh -p $port_b 127.0.0.1" \
    --wd ... --transferfile '{}' --return '{.}' --cleanup \
    "$job" ::: *.pdf </dev/null >"$work/connections" || {
    status=$?
    show_logs
    fail "parallel failed (status $status)"
}

# Both hosts took jobs, and every job was reached over ssh.
jobs_a=$(awk -v p="$port_a" '$4 == p' "$work/connections" | wc -l)
jobs_b=$(awk -v p="$port_b" '$4 == p' "$work/connections" | wc -l)
echo "jobs: $jobs_a on port $port_a, $jobs_b on port $port_b, $count PDFs"
{ [ "$jobs_a" -ge 1 ] && [ "$jobs_b" -ge 1 ]; } || fail "a host got no job"
[ $((jobs_a + jobs_b)) -eq "$count" ] || fail "$((jobs_a + jobs_b)) jobs came over ssh, not $count"

# Same file list, same bytes.
(cd "$work/local" && find . -type f | sort) >"$work/local.list"
(cd "$work/spread" && find . -type f ! -name '*.pdf' | sort) >"$work/spread.list"
diff -u "$work/local.list" "$work/spread.list" || fail "the returned images are not the local ones"
compared=0
while IFS= read -r file; do
    cmp -- "$work/local/$file" "$work/spread/$file" || fail "$file differs"
    compared=$((compared + 1))
done <"$work/local.list"
[ "$compared" -eq "$pages" ] || fail "$compared images for $pages pages"

# --cleanup left nothing on the hosts.
after=$(ls -A "$scratch" 2>/dev/null || true)
[ "$after" = "$before" ] || fail "left on the hosts in $scratch: $after"
echo "$compared images identical"

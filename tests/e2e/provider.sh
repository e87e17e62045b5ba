#!/usr/bin/env bash
# A VPN provider for end-to-end tests: a network namespace of its own, joined to
# a client namespace by a veth pair, running what a provider's server runs:
# openvpn for UDP and for TCP, and stunnel on port 443 in front of the TCP one.
#
#   provider.sh up CLIENT_NS     start it; prints key=value lines describing it
#   provider.sh down CLIENT_NS   stop it and remove everything (idempotent)
#   provider.sh sweep            remove providers left behind by test runs that
#                                no longer exist
#   provider.sh logs CLIENT_NS   print the server logs
#
# Addresses: provider 198.18.0.1/24 and client 198.18.0.2/24 on the veth pair;
# the client's default route leads to the provider, where the servers also
# answer on 198.19.0.1, an address reached through that route as a real server
# is. Tunnels: 10.8.0.0/24 + fd00::/64 (UDP), 10.9.0.0/24 + fd00:9::/64 (TCP);
# each server pushes its own tunnel addresses as DNS servers and a
# redirect-gateway.
#
# The provider namespace is CLIENT_NS-prov and its files live in
# /tmp/corvale-e2e-CLIENT_NS-prov, so both can be found again from the client's
# name. The veth ends are made directly inside the two namespaces, so tests
# running side by side never compete for interface names.
#
# Needs root, ip (iproute2), openvpn and stunnel4.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$here/../.." && pwd)

readonly ca_file="$source_root/client/resources/config/dev/ca.crt"
readonly tls_crypt_key_file="$source_root/client/resources/config/dev/tls-crypt.key"
readonly server_cert_file="$here/pki/server.crt"
readonly server_key_file="$here/pki/server.key"

readonly provider_address=198.18.0.1
# The servers also answer on an address beyond the provider's router, reached
# through the client's default route as a real VPN server is.
readonly routed_address=198.19.0.1
readonly client_address=198.18.0.2
readonly prefix_length=24
readonly udp_port=1194
readonly tcp_port=1195
readonly stealth_port=443
readonly udp_tunnel_v4=10.8.0.1
readonly udp_tunnel_v6=fd00::1
readonly tcp_tunnel_v4=10.9.0.1
readonly tcp_tunnel_v6=fd00:9::1

# The one subscriber the servers accept. The password carries a double quote
# and a backslash, which the client must escape on the management channel.
readonly test_user=corvale-test
readonly test_password='pa"ss\word'

# Interface names inside the namespaces (each namespace has its own names).
readonly client_side_link=cv-provider
readonly provider_side_link=cv-client

die() {
    echo "provider.sh: $*" >&2
    exit 1
}

provider_namespace() { echo "$1-prov"; }
work_dir() { echo "/tmp/corvale-e2e-$1"; }

namespace_exists() { [ -e "/run/netns/$1" ]; }

remove_provider() {
    local ns=$1 dir
    dir=$(work_dir "$ns")
    if namespace_exists "$ns"; then
        stop_processes_in "$ns"
        ip netns del "$ns" 2>/dev/null || true
    fi
    rm -rf -- "$dir"
}

# TERM first so that the servers clean up their tun devices, KILL what is left.
stop_processes_in() {
    local ns=$1 signal
    local -a pids
    for signal in TERM KILL; do
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
        [ ${#pids[@]} -gt 0 ] || return 0
        kill -"$signal" "${pids[@]}" 2>/dev/null || true
        if wait_until_no_processes_in "$ns"; then
            return 0
        fi
    done
    echo "provider.sh: processes still running in $ns" >&2
}

wait_until_no_processes_in() {
    local ns=$1 _
    for _ in $(seq 1 30); do
        [ -n "$(ip netns pids "$ns" 2>/dev/null || true)" ] || return 0
        sleep 0.1
    done
    return 1
}

write_openvpn_server_config() {
    local dir=$1 name=$2 proto=$3 port=$4 tunnel_v4=$5 tunnel_v6=$6
    local network=${tunnel_v4%.1}.0 multihome=
    # A UDP server listening on several addresses must answer from the one it
    # was reached on.
    if [ "$proto" = udp ]; then
        multihome=multihome
    fi
    cat >"$dir/openvpn-$name.conf" <<EOF
$multihome
mode server
tls-server
dev tun
proto $proto
port $port
topology subnet
server $network 255.255.255.0
server-ipv6 ${tunnel_v6%1}/64
ca $ca_file
cert $server_cert_file
key $server_key_file
dh none
tls-crypt $tls_crypt_key_file
auth SHA256
data-ciphers AES-256-GCM
allow-compression asym
compress lz4-v2
verify-client-cert none
username-as-common-name
script-security 2
auth-user-pass-verify "/bin/bash $here/provider.sh verify-user" via-file
tmp-dir $dir
push "dhcp-option DNS $tunnel_v4"
push "dhcp-option DNS $tunnel_v6"
push "redirect-gateway def1"
keepalive 10 60
verb 3
log-append $dir/openvpn-$name.log
writepid $dir/openvpn-$name.pid
daemon openvpn-$name
EOF
}

write_stunnel_server_config() {
    local dir=$1
    cat >"$dir/stunnel.conf" <<EOF
foreground = no
pid = $dir/stunnel.pid
output = $dir/stunnel.log
debug = info

[openvpn]
accept = $stealth_port
connect = 127.0.0.1:$tcp_port
cert = $server_cert_file
key = $server_key_file
EOF
}

listening() {
    local ns=$1 kind=$2 port=$3
    [ -n "$(ip netns exec "$ns" ss -Hln"$kind" "sport = :$port" 2>/dev/null)" ]
}

wait_until_listening() {
    local ns=$1 _
    for _ in $(seq 1 100); do
        if listening "$ns" u $udp_port && listening "$ns" t $tcp_port && listening "$ns" t $stealth_port; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

print_logs() {
    local dir=$1 log
    for log in "$dir"/*.log; do
        [ -e "$log" ] || continue
        echo "----- $(basename "$log")"
        cat "$log"
    done
}

cmd_up() {
    local client=$1 ns dir
    ns=$(provider_namespace "$client")
    dir=$(work_dir "$ns")
    namespace_exists "$client" || die "client namespace '$client' does not exist"
    for f in "$ca_file" "$tls_crypt_key_file" "$server_cert_file" "$server_key_file"; do
        [ -r "$f" ] || die "missing $f"
    done

    remove_provider "$ns"
    # From here on a failure leaves nothing behind.
    trap 'echo "provider.sh: setting up failed at line $LINENO" >&2; print_logs "$dir" >&2; remove_provider "$ns"' ERR

    mkdir -m 700 "$dir"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$client" link add "$client_side_link" type veth peer name "$provider_side_link" netns "$ns"
    ip -n "$ns" addr add "$provider_address/$prefix_length" dev "$provider_side_link"
    ip -n "$ns" link set "$provider_side_link" up
    ip -n "$ns" addr add "$routed_address/32" dev lo
    ip -n "$client" addr add "$client_address/$prefix_length" dev "$client_side_link"
    ip -n "$client" link set "$client_side_link" up
    # The provider stands for the internet: the client's default route leads there.
    ip -n "$client" route replace default via "$provider_address"

    write_openvpn_server_config "$dir" udp udp $udp_port $udp_tunnel_v4 $udp_tunnel_v6
    write_openvpn_server_config "$dir" tcp tcp-server $tcp_port $tcp_tunnel_v4 $tcp_tunnel_v6
    write_stunnel_server_config "$dir"
    # What the servers print before they have opened their logs goes there too.
    ip netns exec "$ns" openvpn --config "$dir/openvpn-udp.conf" >>"$dir/openvpn-udp.log" 2>&1
    ip netns exec "$ns" openvpn --config "$dir/openvpn-tcp.conf" >>"$dir/openvpn-tcp.log" 2>&1
    ip netns exec "$ns" stunnel4 "$dir/stunnel.conf" >>"$dir/stunnel.log" 2>&1

    if ! wait_until_listening "$ns"; then
        print_logs "$dir" >&2
        remove_provider "$ns"
        die "the servers did not start listening"
    fi
    trap - ERR

    cat <<EOF
namespace=$ns
workdir=$dir
provider_address=$provider_address
routed_address=$routed_address
client_address=$client_address
udp_port=$udp_port
tcp_port=$tcp_port
stealth_port=$stealth_port
udp_tunnel_v4=$udp_tunnel_v4
udp_tunnel_v6=$udp_tunnel_v6
tcp_tunnel_v4=$tcp_tunnel_v4
tcp_tunnel_v6=$tcp_tunnel_v6
user=$test_user
password=$test_password
EOF
}

cmd_down() {
    remove_provider "$(provider_namespace "$1")"
}

# A provider is left over when the test process that made its client namespace
# (the number before the last dash of the client's name) has ended.
cmd_sweep() {
    local ns client rest pid dir
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -- '-prov$' || true); do
        client=${ns%-prov}
        rest=${client%-*}
        pid=${rest##*-}
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        [ -d "/proc/$pid" ] || remove_provider "$ns"
    done
    for dir in /tmp/corvale-e2e-*-prov; do
        [ -d "$dir" ] || continue
        ns=${dir#/tmp/corvale-e2e-}
        namespace_exists "$ns" || rm -rf -- "$dir"
    done
}

# openvpn's auth-user-pass-verify in via-file mode: the file holds the user name
# on its first line and the password on its second.
cmd_verify_user() {
    local file=$1 user password
    { IFS= read -r user && IFS= read -r password; } <"$file" || exit 1
    [ "$user" = "$test_user" ] && [ "$password" = "$test_password" ]
}

[ $# -ge 1 ] || die "usage: provider.sh up|down|logs CLIENT_NS | sweep"
action=$1
shift
case "$action" in
up | down | logs)
    [ $# -eq 1 ] || die "usage: provider.sh $action CLIENT_NS"
    [[ "$1" =~ ^[A-Za-z0-9._-]+$ ]] || die "bad namespace name '$1'"
    case "$action" in
    up) cmd_up "$1" ;;
    down) cmd_down "$1" ;;
    logs) print_logs "$(work_dir "$(provider_namespace "$1")")" ;;
    esac
    ;;
sweep) cmd_sweep ;;
verify-user) cmd_verify_user "$1" ;;
*) die "unknown action '$action'" ;;
esac

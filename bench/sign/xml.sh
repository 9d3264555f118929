#!/usr/bin/env bash
# Usage: bench/sign/xml.sh BUILD_DIR
# A 1 MB enveloped XML template (20,000 small elements, UTF-8) signed with the same
# SoftHSM RSA-2048 key two ways, in interleaved rounds:
#   HTTPS:   GPKI_XMLSignTemplateUpdate through the service on a kept signing session and
#            one kept-alive connection (bench_xml_client);
#   xmlsec1: "xmlsec1 --sign" of the same template with the same key in a PEM file, one
#            process per signature.
# KV_XML_ROUNDS (5) rounds of KV_XML_COUNT (10) signatures each. Both results must verify
# with xmlsec1. Prints each round, the medians, the service's peak resident memory above
# idle (before any XML call, and at the start of each round, where the heap that earlier
# calls left to the allocator already counts as idle), and last "xml: <ratio>", ratio =
# median HTTPS ms per signature / median xmlsec1 ms per signature.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${KV_XML_ROUNDS:-5}
count=${KV_XML_COUNT:-10}

source "$here/setup.sh"
trap kv_sign_cleanup EXIT
trap 'exit 130' INT TERM
[ -x "$build/bench/bench_xml_client" ] || { echo "missing $build/bench/bench_xml_client" >&2; exit 1; }
command -v xmlsec1 >/dev/null || { echo "xmlsec1 is needed" >&2; exit 1; }
kv_sign_prepare "$build"
pki="$kv_sign_work/pki"

template="$kv_sign_work/template.xml"
awk 'BEGIN {
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<Batch xmlns=\"urn:example:batch\">"
  for (i = 1; i <= 20000; i++) printf "<Entry n=\"%d\"><Code>C%06d</Code><Text>item %d</Text></Entry>\n", i, i, i
  printf "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig\"><SignedInfo>"
  printf "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
  printf "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
  printf "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
  printf "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
  print "</SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>"
  print "</Batch>"
}' >"$template"
echo "template: $(stat -c %s "$template") bytes, 20000 elements"

xmlsecSign() {
  local i
  for ((i = 0; i < $1; i++)); do
    xmlsec1 --sign --privkey-pem "$pki/sign.key,$pki/sign.pem" --output "$kv_sign_work/xmlsec-signed.xml" "$template" \
      2>/dev/null
  done
}
verify() {
  xmlsec1 --verify --trusted-pem "$pki/root.pem" "$1" >/dev/null 2>&1 || { echo "$2 does not verify" >&2; exit 1; }
}
client=("$build/bench/bench_xml_client")
clientArgs=("$kv_sign_port" "$kv_sign_authority" "$kv_sign_pin" "$template" "$kv_sign_work/service-signed.xml"
  "$kv_sign_service_pid")

# Both sign, and both results verify. The first run's peak is against the service's
# idle before any XML call; later rounds' idle already holds the heap the earlier calls
# left to the allocator.
first=$("${client[@]}" 1 "${clientArgs[@]}")
firstPeak=$(kv_sign_field "$first" 3)
echo "first calls: service peak +$firstPeak MB above the idle before any XML call"
verify "$kv_sign_work/service-signed.xml" "the service's signed document"
xmlsecSign 1
verify "$kv_sign_work/xmlsec-signed.xml" "xmlsec1's signed document"

echo "$rounds rounds of $count signatures each, interleaved"
service=()
xmlsec=()
peak=()
serviceCpu=()
xmlsecCpu=()
for ((round = 1; round <= rounds; round++)); do
  line=$("${client[@]}" "$count" "${clientArgs[@]}")
  service+=("$(kv_sign_field "$line" 2)")
  peak+=("$(kv_sign_field "$line" 3)")
  serviceCpu+=("$(kv_sign_field "$line" 4)")
  start=$(date +%s%N)
  times0=$(awk '{ print $16 + $17 }' /proc/$$/stat)
  xmlsecSign "$count"
  xmlsec+=("$(awk -v ns="$(($(date +%s%N) - start))" -v n="$count" 'BEGIN { printf "%.3f", ns / 1e6 / n }')")
  # The children's user and system time (fields 16 and 17 of the shell's stat).
  xmlsecCpu+=("$(awk -v t0="$times0" -v n="$count" -v hz="$(getconf CLK_TCK)" \
    '{ printf "%.1f", ($16 + $17 - t0) * 1000 / hz / n }' /proc/$$/stat)")
  echo "round $round: HTTPS ${service[-1]} ms, xmlsec1 ${xmlsec[-1]} ms per signature; service peak +${peak[-1]} MB;" \
    "CPU per signature: service ${serviceCpu[-1]} ms, xmlsec1 ${xmlsecCpu[-1]} ms"
done

ours=$(printf '%s\n' "${service[@]}" | kv_median)
theirs=$(printf '%s\n' "${xmlsec[@]}" | kv_median)
peakMb=$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)
oursCpu=$(printf '%s\n' "${serviceCpu[@]}" | kv_median)
theirsCpu=$(printf '%s\n' "${xmlsecCpu[@]}" | kv_median)
echo "CPU per signature (median): service $oursCpu ms, xmlsec1 $theirsCpu ms"
awk -v o="$ours" -v t="$theirs" -v p="$peakMb" -v f="$firstPeak" -v size="$(stat -c %s "$template")" 'BEGIN {
  printf "GPKI_XMLSignTemplateUpdate over kept HTTPS: %.1f ms per signature (median)\n", o
  printf "xmlsec1 --sign, a process per signature:   %.1f ms per signature (median)\n", t
  printf "service peak resident memory above the idle before any XML call: %.1f MB (%.1f x the document)\n", f,
    f * 1048576 / size
  printf "service peak resident memory above idle: %.1f MB (%.1f x the document)\n", p, p * 1048576 / size
  printf "xml: %.2f\n", o / t
}'

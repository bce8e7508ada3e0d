#!/usr/bin/env bash
# Checks the README's Prometheus examples with Debian's promtool: the scrape configuration
# (check config, which also loads the rule file it names), the alert rules (check rules), and the
# alerts' behaviour on series of a failing and a well till (test rules, fiscal-bridge-rules.test.yml).
# Usage: prometheus-config.sh README
set -euo pipefail
readme=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v promtool >/dev/null || { echo "prometheus-config: promtool missing (scripts/setup.sh tests)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The yaml block after the marker <!-- NAME -->.
extract() {
  awk -v marker="<!-- $1 -->" '$0 == marker {on=1; next} on && /^```yaml/ {inside=1; next}
       inside && /^```/ {exit} inside {print}' "$readme"
}
for name in prometheus.yml fiscal-bridge-rules.yml; do
  extract "$name" >"$work/$name"
  [[ -s $work/$name ]] || { echo "prometheus-config: no block <!-- $name --> in $readme"; exit 1; }
done
cp "$here/fiscal-bridge-rules.test.yml" "$work/"

cd "$work"
promtool check config prometheus.yml
promtool check rules fiscal-bridge-rules.yml
promtool test rules fiscal-bridge-rules.test.yml
echo "prometheus-config: the README's scrape configuration and alert rules pass"

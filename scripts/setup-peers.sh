#!/usr/bin/env bash
# Installs the pinned test peers: every npm project under tests/ (npm ci from
# its lock file), every Go module under tests/ (go build into its bin/,
# with the tools its go.mod names),
# and the Python packages pinned in tests/**/requirements.txt (their own
# dependencies pinned by scripts/python-constraints.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.vx-stamp"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done < <(find tests bench -name package-lock.json -not -path '*/node_modules/*' 2>/dev/null | sort)

# A module's own packages, then the programs its go.mod names with `tool`
# lines (real servers built from their pinned source: kube-apiserver, etcd,
# helm, promtool), with the go build flags its build-flags file lists, one a
# line. The tools are linked again only when go.mod, go.sum or build-flags
# change. (No -trimpath: the packages they share with the other modules,
# such as k8s.io/api, then compile once in the build cache.)
while IFS= read -r mod; do
  dir=$(dirname "$mod")
  echo "go build in $dir"
  (cd "$dir" && mkdir -p bin && { [ -z "$(go list ./... 2>/dev/null)" ] || go build -o bin/ ./...; })
  if grep -q '^tool ' "$mod"; then
    stamp="$dir/bin/.vx-tools-stamp"
    if [ ! -f "$stamp" ] || [ "$mod" -nt "$stamp" ] || [ "$dir/go.sum" -nt "$stamp" ] ||
       { [ -f "$dir/build-flags" ] && [ "$dir/build-flags" -nt "$stamp" ]; }; then
      echo "go build tool in $dir"
      flags=()
      [ -f "$dir/build-flags" ] && mapfile -t flags < <(grep -v '^#' "$dir/build-flags")
      (cd "$dir" && go build "${flags[@]}" -o bin/ tool)
      touch "$stamp"
    fi
  fi
done < <(find tests bench -name go.mod -not -path '*/node_modules/*' 2>/dev/null | sort)

while IFS= read -r req; do
  echo "pip install -r $req"
  # Debian's own python3 refuses installs outside a venv (PEP 668); the test
  # peers are pinned, so installing them beside the system packages is fine.
  PIP_BREAK_SYSTEM_PACKAGES=1 python3 -m pip install --quiet --disable-pip-version-check \
    --root-user-action=ignore -c scripts/python-constraints.txt -r "$req"
done < <(find tests bench -name requirements.txt -not -path '*/node_modules/*' 2>/dev/null | sort)

if command -v mvn >/dev/null; then
  while IFS= read -r pom; do
    dir=$(dirname "$pom")
    echo "mvn dependency:copy-dependencies in $dir"
    (cd "$dir" && mvn -q -B dependency:copy-dependencies -DoutputDirectory=lib -DexcludeTransitive=true)
  done < <(find tests -name pom.xml -not -path '*/node_modules/*' 2>/dev/null | sort)
fi

#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The layers,
# lowest first; each may include only its own and lower ones. Within the network layer
# its subfolders rank the same way (its top-level files above them all), while against
# the other layers each keeps the network layer's rank.
#   scripts/check-layers.sh [ROOT]
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

layers=(core_lib/foundation core_lib/platform core_lib/store core_lib/net core_lib/api
        core_lib/selftest core_lib/startup MeskRuntimeComponent host)
net_layers=(core_lib/net/base core_lib/net/http core_lib/net/peers core_lib/net/delivery
            core_lib/net/transfer core_lib/net/discovery core_lib/net/web_share core_lib/net)

# rank_of PATH LAYER...: the index of the first layer that holds PATH, else -1.
rank_of() {
  local path="$1" i
  shift
  local given=("$@")
  for i in "${!given[@]}"; do
    case "$path" in "${given[$i]}"/*) echo "$i"; return ;; esac
  done
  echo -1
}

status=0
for layer in "${layers[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r file; do
    own=$(rank_of "$file" "${layers[@]}")
    while IFS= read -r line; do
      number="${line%%:*}"
      header=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
      target=$(rank_of "$header" "${layers[@]}")
      if [ "$target" -gt "$own" ]; then
        echo "$file:$number: includes $header (${layers[$target]} is above ${layers[$own]})"
        status=1
      elif [ "$target" -eq "$own" ] && [ "$layer" = core_lib/net ]; then
        own_net=$(rank_of "$file" "${net_layers[@]}")
        target_net=$(rank_of "$header" "${net_layers[@]}")
        if [ "$target_net" -gt "$own_net" ]; then
          echo "$file:$number: includes $header (${net_layers[$target_net]} is above ${net_layers[$own_net]})"
          status=1
        fi
      fi
    done < <(grep -n -E '^#include "[^"]+"' "$file" || true)
  done < <(find "$layer" -name '*.h' -o -name '*.cpp' | sort)
done
[ "$status" -eq 0 ] && echo "layers: every include goes downwards, in the network layer's subfolders too"
exit "$status"

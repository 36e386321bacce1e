# Sourced by the scripts: installs the Debian packages the build needs, only
# when one is missing.
krv_packages=(g++ cmake ninja-build ccache lld pkg-config zlib1g-dev libbz2-dev bzip2
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev nettle-dev libcrypto++-dev
  qt6-base-dev qt6-webengine-dev fonts-liberation2 poppler-utils libreoffice-calc-nogui libreoffice-writer-nogui)
krv_missing=()
for p in "${krv_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    krv_missing+=("$p")
  fi
done
if [ ${#krv_missing[@]} -gt 0 ]; then
  echo "Installing: ${krv_missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${krv_missing[@]}"
fi

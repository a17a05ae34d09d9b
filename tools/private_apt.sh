# Sourced by the scripts that unpack Debian packages of another suite or
# architecture without installing anything: tools/arm64_python.sh and
# .ci/wheel_cpython.sh.

# private_apt APT_DIR SUITE ARCH: sets `apt_opts`, the options that make
# apt-get and apt-cache use APT_DIR alone (its own sources list, lists,
# cache and status), with SUITE of this machine's Debian mirror for ARCH,
# checked against Debian's archive keyring like any apt download, and
# `mirror`; then reads the suite's package lists.
private_apt() {
  local apt_dir=$1 suite=$2 arch=$3
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # the machine's Debian mirror (deb822 .sources or one-line lists)
  mirror=$(grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' \
           | grep -E '/debian/?$' | head -n 1 || true)
  [ -n "$mirror" ] || mirror=$(grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
           | sed -E 's/\[[^]]*\]//' | awk '{print $2}' | grep -E '/debian/?$' | head -n 1 || true)
  [ -n "$mirror" ] || { echo "$(basename "$0"): no Debian mirror in /etc/apt" >&2; return 1; }
  mkdir -p "$apt_dir"/{lists/partial,archives/partial,etc/preferences.d}
  : > "$apt_dir/status"
  echo "deb [arch=$arch signed-by=$keyring] $mirror $suite main" > "$apt_dir/etc/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
            -o "Dir::Etc::SourceParts=/nonexistent" -o "Dir::Etc::Preferences=/nonexistent"
            -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
            -o "Dir::Cache=$apt_dir" -o "Dir::Cache::Archives=$apt_dir/archives"
            -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
            -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  apt-get -q "${apt_opts[@]}" update > /dev/null
}

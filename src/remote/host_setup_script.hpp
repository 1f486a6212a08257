/*
 * Holds a POSIX shell program as one string constant, whose functions pass results on through
 * shared shell variables rather than output. A run fills git_state and gh_state, then manager and
 * program, then privilege; this order matters because tarn_privilege stays at manual when no
 * manager was found. Only then does the mode decide whether tarn_install runs, with tarn_admin
 * putting sudo in front where the user is not root. After an attempted install the tool states are
 * read again, so the report tells what is there now. Modes check and install end with the report
 * line, while install_interactive answers with its exit status alone.
 */
#pragma once
// The script the desktop sends to a host to check for git and gh, find the
// package manager and a way to administrative rights, and install the
// missing tools. It is sent unchanged on every run; it reads
// /etc/os-release without running it, finds managers only at their fixed
// paths, and installs only the tools it was asked for that are missing or
// too old. Its one report line starts with "TARN_HOST_SETUP_V3 ".

#include <string_view>

namespace tarn::remote::host_setup {

// A version passes when its major number is higher, or equal with a minor number at least as high:
// "git version 2.17.1" becomes "2 17" and is outdated against 2 25. A git that fails to run or
// prints no readable version is unavailable and never enters wanted. tarn_words has a space at
// both ends so that tarn_family matches whole words. $wanted stays unquoted to split into
// arguments; it can hold nothing but git and gh. The report's leading newline puts the marker at
// the start of a line, and its five words must keep the order parse_report expects.
inline constexpr std::string_view kSetupScript = R"SCRIPT(LC_ALL=C
export LC_ALL

tarn_version_state() {
  tarn_tool=$1
  tarn_major=$2
  tarn_minor=$3
  shift 3
  if ! command -v "$tarn_tool" >/dev/null 2>&1; then
    echo missing
    return 0
  fi
  if ! tarn_out=$("$tarn_tool" "$@" 2>/dev/null); then
    echo unavailable
    return 0
  fi
  tarn_first=$(printf '%s\n' "$tarn_out" | sed -n '1p')
  tarn_numbers=$(printf '%s\n' "$tarn_first" |
    sed -n 's/^[^0-9]*\([0-9]\{1,3\}\)\.\([0-9]\{1,3\}\)\([^0-9].*\)\{0,1\}$/\1 \2/p')
  if [ -z "$tarn_numbers" ]; then
    echo unavailable
    return 0
  fi
  tarn_got_major=${tarn_numbers% *}
  tarn_got_minor=${tarn_numbers#* }
  if [ "$tarn_got_major" -gt "$tarn_major" ] ||
    { [ "$tarn_got_major" -eq "$tarn_major" ] && [ "$tarn_got_minor" -ge "$tarn_minor" ]; }; then
    echo ready
  else
    echo outdated
  fi
}

tarn_states() {
  git_state=$(tarn_version_state git 2 25 --version)
  if command -v gh >/dev/null 2>&1; then gh_state=ready; else gh_state=missing; fi
}

tarn_os_value() {
  sed -n "s/^$1=//p" /etc/os-release | sed -n '1p' | tr -d '"'
}

tarn_family() {
  for tarn_word in "$@"; do
    case "$tarn_words" in
      *" $tarn_word "*) return 0 ;;
    esac
  done
  return 1
}

tarn_program() {
  for tarn_path in "$@"; do
    if [ -f "$tarn_path" ] && [ -x "$tarn_path" ]; then
      program=$tarn_path
      return 0
    fi
  done
  return 1
}

tarn_manager() {
  manager=none
  program=
  if [ ! -r /etc/os-release ] || [ -e /run/ostree-booted ]; then return 0; fi
  tarn_words=" $(tarn_os_value ID) $(tarn_os_value ID_LIKE) "
  if tarn_family alpine; then
    if tarn_program /sbin/apk /usr/sbin/apk; then manager=apk; fi
  elif tarn_family arch manjaro endeavouros; then
    if tarn_program /usr/bin/pacman; then manager=pacman; fi
  elif tarn_family opensuse opensuse-leap opensuse-tumbleweed suse sles; then
    if tarn_program /usr/bin/zypper; then manager=zypper; fi
  elif tarn_family debian ubuntu; then
    if tarn_program /usr/bin/apt-get; then manager=apt; fi
  elif tarn_family fedora rhel centos rocky almalinux amzn ol; then
    if tarn_program /usr/bin/dnf /usr/bin/dnf5; then
      manager=dnf
    elif tarn_program /usr/bin/yum; then
      manager=yum
    fi
  fi
}

tarn_privilege() {
  privilege=manual
  if [ "$manager" = none ]; then return 0; fi
  if [ "$(id -u)" = 0 ]; then
    privilege=root
  elif [ -f /usr/bin/sudo ] && [ -x /usr/bin/sudo ]; then
    if /usr/bin/sudo -n /usr/bin/true </dev/null >/dev/null 2>&1; then
      privilege=sudo
    else
      privilege=sudo_prompt
    fi
  fi
}

tarn_admin() {
  case "$privilege" in
    root) "$@" ;;
    sudo | sudo_prompt)
      if [ "$mode" = install_interactive ]; then
        /usr/bin/sudo -- "$@"
      else
        /usr/bin/sudo -n -- "$@"
      fi
      ;;
    *) return 1 ;;
  esac
}

tarn_install() {
  case "$manager" in
    apt)
      tarn_admin /usr/bin/env DEBIAN_FRONTEND=noninteractive "$program" -o Acquire::Retries=1 \
        -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20 -o APT::Update::Error-Mode=any update &&
        tarn_admin /usr/bin/env DEBIAN_FRONTEND=noninteractive "$program" -o DPkg::Lock::Timeout=15 \
          -o Acquire::Retries=1 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20 \
          --no-install-recommends -y install "$@"
      ;;
    dnf | yum) tarn_admin "$program" -y install "$@" ;;
    pacman) tarn_admin "$program" -S --needed --noconfirm "$@" ;;
    zypper) tarn_admin "$program" --non-interactive install --no-recommends "$@" ;;
    apk) tarn_admin "$program" update && tarn_admin "$program" add --no-progress "$@" ;;
    *) return 1 ;;
  esac
}

mode=$1
if [ "$#" -gt 0 ]; then shift; fi
tarn_states
tarn_manager
tarn_privilege
result=checked
case "$mode" in
  install | install_interactive)
    wanted=
    for tarn_package in "$@"; do
      case "$tarn_package" in
        git) tarn_state=$git_state ;;
        gh) tarn_state=$gh_state ;;
        *) exit 2 ;;
      esac
      case "$tarn_state" in
        missing | outdated) wanted="$wanted $tarn_package" ;;
      esac
    done
    if [ -n "$wanted" ]; then
      if [ "$privilege" = manual ] || { [ "$privilege" = sudo_prompt ] && [ "$mode" = install ]; }; then
        result=manual_required
      else
        if [ "$mode" = install_interactive ]; then
          printf 'Preparing the host with %s. If sudo asks, type the host account password.\n' "$manager"
          # shellcheck disable=SC2086
          if tarn_install $wanted </dev/null; then result=installed; else result=install_failed; fi
        else
          # shellcheck disable=SC2086
          if tarn_install $wanted </dev/null >/dev/null 2>&1; then result=installed; else result=install_failed; fi
        fi
        tarn_states
      fi
    fi
    ;;
  check) ;;
  *) exit 2 ;;
esac
if [ "$mode" = install_interactive ]; then
  case "$result" in
    install_failed | manual_required) exit 1 ;;
  esac
  exit 0
fi
printf '\nTARN_HOST_SETUP_V3 %s %s %s %s %s\n' "$git_state" "$gh_state" "$manager" "$privilege" "$result"
)SCRIPT";

}  // namespace tarn::remote::host_setup

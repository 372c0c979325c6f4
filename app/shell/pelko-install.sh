#!/bin/sh
# Installs Pelko for this user, without administrator rights, and starts its set-up as a host.
# Also prepares (--prepare), applies (--update VERSION) and undoes (--rollback) the host's updates.
set -eu
umask 077
caller_path=${PATH-}
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

# Set when Pelko is built.
release_url='@PELKO_RELEASE_URL@'
release_key='@PELKO_UPDATE_KEY@'
machine='@PELKO_MACHINE@'

die() {
  printf 'Pelko: %s\n' "$1" >&2
  exit 1
}

stage=
locked=
operation=setup

clean_up() {
  trap - EXIT HUP INT TERM
  if [ -n "$stage" ] && [ -d "$stage" ]; then
    if [ "$operation" != prepare ]; then
      if [ ! -e "$app" ] && [ -d "$previous" ]; then mv "$previous" "$app" || true; fi
      if [ ! -e "$previous" ] && [ -d "$stage/older" ]; then mv "$stage/older" "$previous" || true; fi
    fi
    rm -rf "$stage"
  fi
  stage=
  if [ -n "$locked" ]; then rm -f "$lock"; fi
  locked=
}

# Like shlock: the lock file holds the process id of its holder, and a dead holder's lock is taken.
take_lock() {
  if (set -C && echo $$ >"$lock") 2>/dev/null; then return 0; fi
  holder=$(cat "$lock" 2>/dev/null || true)
  case $holder in
    '' | *[!0-9]*) ;;
    *) if kill -0 "$holder" 2>/dev/null; then return 1; fi ;;
  esac
  rm -f "$lock"
  (set -C && echo $$ >"$lock") 2>/dev/null
}

download() {
  curl -q --proto =https --proto-redir =https --fail --silent --show-error --location --retry 2 \
    --connect-timeout 15 --max-time 360 -o "$2" "$1" ||
    die "Could not download $1."
}

version_of() {
  "$1/bin/pelko" --host-cli version 2>/dev/null
}

# Runs the new copy once, and stops with the first lines of what it said when it does not start. A
# library that the loader misses is named with the Debian package that holds it, which the
# release lists in share/library-packages.
startup_check() {
  if said=$("$1/bin/pelko" --host-cli version 2>&1); then return 0; fi
  said=$(printf '%s\n' "$said" | head -n 3 | tr -s '\t\r\n' '   ' | cut -c 1-300 | sed 's/[. ]*$//')
  if [ -z "$said" ]; then die "The host CLI failed its startup check."; fi
  library=$(printf '%s\n' "$said" |
    sed -n 's/.*error while loading shared libraries: \([^: ]*\):.*/\1/p')
  if [ -z "$library" ]; then die "The host CLI failed its startup check: $said."; fi
  package=$(awk -v library="$library" '$1 == library { print $2; exit }' \
    "$1/share/library-packages" 2>/dev/null || true)
  if [ -n "$package" ]; then
    die "The host CLI failed its startup check: $said. Install $package, which holds $library, and try again."
  fi
  die "The host CLI failed its startup check: $said. Install the package that holds $library, and try again."
}

is_version() {
  printf '%s\n' "$1" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+'
}

# Whether version $1 is older than version $2, number by number.
is_older() {
  older_left=$1
  older_right=$2
  while :; do
    left=${older_left%%.*}
    right=${older_right%%.*}
    if [ "$left" -lt "$right" ]; then return 0; fi
    if [ "$left" -gt "$right" ]; then return 1; fi
    case $older_left in *.*) older_left=${older_left#*.} ;; *) return 1 ;; esac
    older_right=${older_right#*.}
  done
}

# The value of a member of the release manifest, a flat JSON object that Pelko's releases write.
manifest_member() {
  tr -d '\n' <"$1" | sed -n "s/.*\"$2\"[[:space:]]*:[[:space:]]*\"\{0,1\}\([^\",}]*\)\"\{0,1\}.*/\1/p"
}

validate_bundle() {
  if [ ! -d "$1" ] || [ -L "$1" ]; then die "Invalid app folder."; fi
  if [ ! -x "$1/bin/pelko" ] || [ ! -x "$1/bin/pelko-hook" ]; then
    die "The application is incomplete."
  fi
  if [ ! -f "$1/share/pelko-install.sh" ] || [ -L "$1/share/pelko-install.sh" ]; then
    die "This release predates the host CLI. Nothing was changed."
  fi
  startup_check "$1"
  if [ -n "$pin" ] || [ "$guided" = 1 ]; then
    if [ "$("$1/bin/pelko" --host-cli setup-protocol 2>/dev/null || true)" != pelko-setup-v2 ]; then
      die "Update Pelko on this computer before connecting it from another device."
    fi
  fi
}

# Refuses an archive with anything but plain folders and files inside "Pelko/".
check_archive_entries() {
  tar -tvzf "$1" >"$stage/entries" 2>/dev/null || die "Download checksum mismatch."
  tar -tzf "$1" >"$stage/names" 2>/dev/null || die "Download checksum mismatch."
  if grep -qv '^[-d]' "$stage/entries"; then die "The release archive holds links or devices."; fi
  if grep -Eqv '^Pelko(/|$)' "$stage/names" || grep -Eq '(^|/)\.\.(/|$)' "$stage/names"; then
    die "The release archive reaches outside its folder."
  fi
}

verify_signature() {
  command -v minisign >/dev/null 2>&1 || die "Install minisign to verify Pelko's releases."
  comment=$(minisign -Q -V -P "$release_key" -m "$1" -x "$2" 2>/dev/null) ||
    die "The download does not have Pelko's release signature."
  case " $comment " in
    *" version:$3 "*) ;;
    *) die "The download does not have Pelko's release signature." ;;
  esac
}

# In a subshell, for dash leaves the script when a builtin's redirection fails.
has_terminal() {
  (exec </dev/tty) 2>/dev/null
}

launcher_text() {
  printf '%s\n' '#!/bin/sh' '# Pelko managed launcher v1' \
    'program="$HOME/.local/share/pelko/app/bin/pelko"' \
    'case ${1-} in chats | --host-cli | --popout) exec "$program" "$@" ;; esac' \
    'exec "$program" --host-cli "$@"'
}

activate() {
  if [ -e "$app" ]; then
    if [ -L "$previous" ]; then die "Unexpected previous app link."; fi
    if [ -e "$previous" ]; then
      if [ ! -f "$previous/share/pelko-install.sh" ]; then die "Unknown previous app."; fi
      mv "$previous" "$stage/older"
    fi
    mv "$app" "$previous"
  fi
  if ! mv "$stage/Pelko" "$app"; then
    if [ -d "$previous" ]; then mv "$previous" "$app" || true; fi
    die "Could not activate the new app."
  fi
}

# The computer and the user.
if [ "$(uname -s)" != Linux ] || [ "$(uname -m)" != "$machine" ]; then
  die "Use a terminal of a computer running Linux on $machine."
fi
if [ "$(id -u)" = 0 ]; then die "Run as your own user, without sudo."; fi
case ${HOME-} in
  '' | / | */../*) die "Invalid home folder." ;;
  /*) ;;
  *) die "Use an absolute home folder." ;;
esac

pin=${PELKO_EXPECT_ACCOUNT-}
guided=${PELKO_GUIDED_SETUP-0}
if [ -n "$pin" ] || [ "$guided" = 1 ]; then
  if ! printf '%s\n' "$pin" | grep -Eqx '[a-z]{1,16}( [a-z]{1,16}){5}'; then
    die "Invalid account words."
  fi
  if ! has_terminal; then
    die "Run this command from an interactive terminal on the other computer."
  fi
fi

version=
if [ $# -eq 2 ] && [ "$1" = --update ]; then
  operation=update
  version=$2
  if [ -z "$version" ]; then die "Missing prepared version."; fi
elif [ $# -gt 1 ]; then
  die "Unexpected arguments."
elif [ $# -eq 1 ]; then
  case $1 in
    --prepare) operation=prepare ;;
    --update) operation=update ;;
    --uninstall) operation=uninstall ;;
    --rollback) operation=rollback ;;
    *) die "Unknown operation." ;;
  esac
fi

root=$HOME/.local/share/pelko
app=$root/app
previous=$root/previous
prepared=$root/prepared
bin=$HOME/.local/bin/pelko
marker=$root/.managed-v1
installer_copy=$root/install.sh
lock=$root/.install.lock
if [ "$operation" = prepare ]; then lock=$root/.prepare.lock; fi

if [ -L "$root" ] || [ -L "$lock" ]; then die "Unexpected installer link."; fi
mkdir -p "$root"
take_lock || die "Another installation is running."
locked=1
trap clean_up EXIT
trap 'exit 1' HUP INT TERM

for dir in "$prepared" "$app" "$previous" "$installer_copy" "$marker" "$bin"; do
  if [ -L "$dir" ]; then die "Refusing to replace a symlink at $dir."; fi
done
if [ -e "$bin" ]; then
  if [ ! -f "$bin" ] || ! grep -qxF '# Pelko managed launcher v1' "$bin"; then
    die "$bin belongs to another installation. Move it before installing."
  fi
fi
for bundle in "$app" "$previous"; do
  if [ -e "$bundle" ] && { [ ! -e "$marker" ] || [ ! -f "$bundle/share/pelko-install.sh" ]; }; then
    die "Refusing to replace an unknown app at $bundle."
  fi
done
if { [ -e "$installer_copy" ] || [ "$operation" != setup ]; } && [ ! -e "$marker" ]; then
  die "This copy is not managed by the Pelko installer."
fi

if [ "$operation" = uninstall ]; then
  rm -rf "$bin" "$installer_copy" "$app" "$previous" "$prepared" "$marker"
  exit 0
fi
if [ "$operation" = prepare ] && [ ! -e "$app" ]; then exit 0; fi
if [ "$operation" != prepare ]; then
  if [ ! -e "$app" ] && [ -e "$previous" ]; then
    validate_bundle "$previous"
    mv "$previous" "$app"
  fi
  mkdir -p "$HOME/.local/bin"
fi

stage=$(mktemp -d "$root/.install.XXXXXXXX")
source=$stage/Pelko

if [ "$operation" = setup ] && [ -e "$app" ]; then
  validate_bundle "$app"
  source=$app
  printf 'Already installed. Use %s update for a new release.\n' "$bin"
elif [ "$operation" = rollback ]; then
  validate_bundle "$previous"
  cp -a "$previous" "$source"
else
  if [ -z "$release_url" ] || [ -z "$release_key" ]; then
    die "This build of Pelko has no release address or key. Nothing was changed."
  fi
  base=$release_url/releases/linux/$machine
  if [ -z "$version" ]; then
    download "$base/latest.json" "$stage/latest.json"
    version=$(manifest_member "$stage/latest.json" version)
    case $(manifest_member "$stage/latest.json" hostCli) in
      1 | true) ;;
      *) die "This release predates the host CLI. Nothing was changed." ;;
    esac
  fi
  if ! is_version "$version"; then die "Invalid release version."; fi
  if [ -e "$app" ]; then
    installed=$(version_of "$app" || true)
    if is_version "$installed" && is_older "$version" "$installed"; then
      die "Refusing to downgrade Pelko."
    fi
    if [ "$operation" = prepare ] && [ "$installed" = "$version" ]; then exit 0; fi
  fi
  if [ "$operation" = prepare ]; then
    printf 'Release %s\n' "$version"
    if [ -d "$prepared/$version" ]; then exit 0; fi
  fi
  if [ "$operation" = update ] && [ $# -eq 2 ]; then
    if [ ! -d "$prepared/$version" ] || [ -L "$prepared/$version" ]; then
      die "Prepare this release first."
    fi
    mv "$prepared/$version" "$source"
  else
    archive=Pelko-$version-$machine.tar.gz
    if [ "$(manifest_member "$stage/latest.json" url)" != "$base/$archive" ]; then
      die "Unexpected release address."
    fi
    download "$base/SHA256SUMS" "$stage/SHA256SUMS"
    download "$base/$archive" "$stage/$archive"
    download "$base/$archive.minisig" "$stage/$archive.minisig"
    if ! (cd "$stage" && sha256sum "$archive") | grep -qxFf - "$stage/SHA256SUMS"; then
      die "Download checksum mismatch."
    fi
    verify_signature "$stage/$archive" "$stage/$archive.minisig" "$version"
    check_archive_entries "$stage/$archive"
    tar -xzf "$stage/$archive" --no-same-owner --no-same-permissions -C "$stage" Pelko
  fi
  validate_bundle "$source"
  if [ "$(version_of "$source")" != "$version" ]; then
    die "The app version does not match the download."
  fi
  if [ "$operation" = prepare ]; then
    mkdir -p "$prepared"
    mv "$source" "$prepared/$version"
    for release in "$prepared"/*; do
      if [ "$release" != "$prepared/$version" ]; then rm -rf "$release"; fi
    done
    exit 0
  fi
fi

launcher_text >"$stage/launcher"
chmod 700 "$stage/launcher"
cp "$source/share/pelko-install.sh" "$stage/install.sh"
: >"$marker"
if [ "$source" != "$app" ]; then activate; fi
mv "$stage/install.sh" "$installer_copy"
mv "$stage/launcher" "$bin"
clean_up

if [ "$operation" = setup ]; then
  printf 'Installed %s\n' "$bin"
  case :$caller_path: in
    *:"$HOME/.local/bin":*) ;;
    *) printf 'For short commands in this shell, run export PATH="%s:$PATH"\n' "$HOME/.local/bin" ;;
  esac
  if has_terminal; then
    PATH=$caller_path
    export PATH
    exec "$bin" setup </dev/tty
  fi
  printf 'Run %s setup from an interactive terminal.\n' "$bin"
fi

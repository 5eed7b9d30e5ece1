# Shared by the armhf scripts: where the sysroot lives and how to call apt.
# The sysroot is kept outside the work tree so that fresh clones on this machine reuse it.
cache_root="${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}"
KESTRIX_ARMHF_SYSROOT="${KESTRIX_ARMHF_SYSROOT:-${cache_root:-/var/tmp}/kestrix/armhf-sysroot}"
export KESTRIX_ARMHF_SYSROOT

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Waits for other apt users instead of failing on their lock.
apt_opts=(-q -o DPkg::Lock::Timeout=600)

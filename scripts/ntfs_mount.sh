# Sourced by the scripts that fill or read NTFS images through ntfs-3g (root, /dev/fuse):
# sets $work, a scratch folder removed on exit, and $mount_point inside it, unmounted on exit.
work=$(mktemp -d)
mount_point="$work/mnt"
mkdir "$mount_point"
ntfs_cleanup() {
  mountpoint -q "$mount_point" && umount "$mount_point" || true
  rm -rf "$work"
}
trap ntfs_cleanup EXIT

# mount_ntfs IMAGE [OPTIONS]: mounts IMAGE at $mount_point with ntfs-3g -o no_detach[,OPTIONS]
# in the background and waits until the mount is there.
mount_ntfs() {
  ntfs-3g -o "no_detach${2:+,$2}" "$1" "$mount_point" >"$work/ntfs-3g.log" 2>&1 &
  ntfs_daemon=$!
  for _ in $(seq 50); do mountpoint -q "$mount_point" && break; sleep 0.1; done
}

# unmount_ntfs: unmounts and waits until the daemon has written everything out.
unmount_ntfs() {
  umount "$mount_point"
  wait "$ntfs_daemon" || true
}

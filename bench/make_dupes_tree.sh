#!/usr/bin/env bash
# make_dupes_tree.sh DIR [N]: fills DIR (created if missing) with about N
# files (default 100000) for the duplicate benchmarks. Most are small files
# of mixed sizes, nearly all unique, among them a few hundred small
# duplicate sets; the rest are files just above 1 MiB whose sizes fall on a
# few dozen values, so that most of them share their size with many others:
# about N/50 duplicate sets of 2 to 6 copies spread over the tree, N/100
# unique files, N/500 pairs that agree in size and in their first 64 KiB
# but not in their last bytes, and N/2000 files with a second hard link.
# No hidden files, no symbolic links, no package-like folder names. About
# 7 GB for N = 100000. The same DIR and N always give the same tree.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DIR [N]" >&2
  exit 2
fi
dir=$1
count=${2:-100000}
mkdir -p "$dir"

exec perl -e '
use strict; use warnings;
my ($root, $target) = @ARGV;
srand(20240917);

# Content is a slice of one random pool, chosen by a seed, with the seed
# written over its first bytes: equal seeds give equal files.
my $pool = pack("N*", map { int(rand(4294967296)) } 1 .. (2 << 20));   # 8 MiB
sub body {
  my ($seed, $size) = @_;
  my $span = length($pool) - $size;
  my $at = ($seed * 104729 * 64) % ($span > 0 ? $span : 1);
  my $data = substr($pool, $at, $size);
  my $head = sprintf("seed %012d\n", $seed);
  substr($data, 0, length($head) < $size ? length($head) : $size) = substr($head, 0, $size) if $size > 0;
  return $data;
}

my @exts = qw(jpg png txt md c h json js py pdf docx mp3 mov log dat gz zip html svg sqlite);
my @dirs;
my $serial = 0;
sub new_dir {
  my $parent = @dirs && rand() < 0.7 ? $dirs[int(rand(@dirs))] : $root;
  my $d = sprintf("%s/%s%d", $parent, (rand() < 0.3 ? "Project Folder " : "d"), ++$serial);
  mkdir $d or die "mkdir $d: $!";
  push @dirs, $d;
  return $d;
}
new_dir() for 1 .. int($target / 40) + 1;
sub place {
  my ($data) = @_;
  my $path = sprintf("%s/f%d.%s", $dirs[int(rand(@dirs))], ++$serial, $exts[int(rand(@exts))]);
  open(my $fh, ">", $path) or die "open $path: $!";
  my $off = 0;
  while ($off < length($data)) {
    my $n = syswrite($fh, $data, 1 << 20, $off);
    die "write $path: $!" unless defined $n;
    $off += $n;
  }
  close($fh) or die "close $path: $!";
  return $path;
}
sub large_size { return (1 << 20) + 4096 * int(rand(32)); }

my $made = 0;
my $seed = 1;
my @large;
for (1 .. int($target / 50)) {                       # duplicate sets
  my $r = rand();
  my $copies = $r < 0.6 ? 2 : $r < 0.85 ? 3 : 4 + int(rand(3));
  my $data = body($seed++, large_size());
  push @large, place($data) for 1 .. $copies;
  $made += $copies;
}
for (1 .. int($target / 100)) {                      # unique large files
  push @large, place(body($seed++, large_size()));
  $made++;
}
for (1 .. int($target / 500)) {                      # same start, other end
  my $data = body($seed++, large_size());
  place($data);
  substr($data, -16) = sprintf("tail %010d\n", $seed++);
  place($data);
  $made += 2;
}
for (1 .. int($target / 2000)) {                     # second hard links
  my $to = $large[int(rand(@large))];
  my $path = sprintf("%s/f%d.lnk", $dirs[int(rand(@dirs))], ++$serial);
  link($to, $path) or die "link $path: $!";
  $made++;
}
for (1 .. int($target / 500)) {                      # small duplicate sets
  my $data = body($seed++, 100 + int(rand(200000)));
  place($data) for 1 .. 2;
  $made += 2;
}
while ($made < $target) {                            # small unique files
  my $r = rand();
  my $size = $r < 0.75 ? int(rand(2048)) : $r < 0.97 ? 2048 + int(rand(10240)) : 12288 + int(rand(500000));
  place(body($seed++, $size));
  $made++;
}
print STDERR "make_dupes_tree: $made files in " . scalar(@dirs) . " folders under $root\n";
' "$dir" "$count"

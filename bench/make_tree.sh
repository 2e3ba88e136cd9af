#!/usr/bin/env bash
# make_tree.sh DIR N: fills DIR (created if missing) with about N files in a
# shape close to a real home folder: mostly shallow-to-medium nesting, most
# folders small and a few with thousands of entries, mostly small files with a
# long tail of large ones, short and long names, some hard links and symbolic
# links. The same DIR and N always give the same tree.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DIR N" >&2
  exit 2
fi
dir=$1
count=$2
mkdir -p "$dir"

exec perl -e '
use strict; use warnings;
my ($root, $target) = @ARGV;
srand(20240611);
my @stems = qw(IMG_2023 report notes index main README photo-backup invoice draft
  module test_fixture Screenshot\ 2024-03-02\ at\ 10.41.22 package-lock data
  thumbnail cache_entry chapter lecture-recording q3-forecast-final-v2 a b x);
my @exts = qw(jpg png txt md c h cpp json js ts py pdf docx mp3 mov log dat o plist
  gz zip html css svg swift rs sqlite);
my $buf = "x" x (1 << 20);

sub pick_count {
  my $r = rand();
  return int(rand(12))          if $r < 0.55;
  return 12 + int(rand(50))     if $r < 0.90;
  return 60 + int(rand(400))    if $r < 0.985;
  return 500 + int(rand(4500));
}
sub pick_size {
  my $r = rand();
  return int(rand(2048))                  if $r < 0.75;
  return 2048 + int(rand(10240))          if $r < 0.97;
  return 12288 + int(rand(118784))        if $r < 0.9995;
  return 131072 + int(rand(900000));
}
sub name_for {
  my ($i) = @_;
  my $stem = $stems[int(rand(@stems))];
  my $ext = $exts[int(rand(@exts))];
  return rand() < 0.5 ? "$stem-$i.$ext" : "f$i.$ext";
}

my @dirs = ([$root, 0]);
my @files;
my $made = 0;
my $serial = 0;
while ($made < $target) {
  # Prefer recent folders as parents, which gives realistic nesting depth.
  my $pi = rand() < 0.5 ? $#dirs - int(rand(@dirs < 40 ? @dirs : 40)) : int(rand(@dirs));
  my ($parent, $depth) = @{$dirs[$pi]};
  $depth = 0, $parent = $root if $depth >= 10;
  my $d = sprintf("%s/%s%d", $parent, (rand() < 0.3 ? "Project Folder " : "d"), ++$serial);
  mkdir $d or die "mkdir $d: $!";
  push @dirs, [$d, $depth + 1];
  my $n = pick_count();
  $n = $target - $made if $made + $n > $target;
  for (1 .. $n) {
    my $path = "$d/" . name_for(++$serial);
    my $r = rand();
    if ($r < 0.01 && @files) {
      my $to = $files[int(rand(@files))];
      link($to, $path) or die "link $path: $!";
    } elsif ($r < 0.02 && @files) {
      symlink($files[int(rand(@files))], $path) or die "symlink $path: $!";
    } else {
      open(my $fh, ">", $path) or die "open $path: $!";
      my $size = pick_size();
      while ($size > 0) {
        my $chunk = $size > length($buf) ? length($buf) : $size;
        syswrite($fh, $buf, $chunk) == $chunk or die "write $path: $!";
        $size -= $chunk;
      }
      close($fh);
      push @files, $path if rand() < 0.05;
    }
    $made++;
  }
}
print STDERR "make_tree: $made files in " . scalar(@dirs) . " folders under $root\n";
' "$dir" "$count"

#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# Writes an ELF64 little-endian file with COUNT sections (beside the null
# section) to OUT: an ELF header, a section-name table, 1 MiB of varied bytes
# and the section header table. Section i is named ".s<i>" and covers 4 KiB
# of the data at a step of 64 bytes, so that the sections overlap heavily.
# From 0xff00 sections on the count and the name table's index are stored in
# section 0, as the ELF format has it.
# Usage: bench/make-sections-elf.pl COUNT OUT
use strict;
use warnings;

my ($count, $out) = @ARGV;
die "usage: $0 COUNT OUT\n" unless defined $out && $count =~ /^\d+$/ && $count > 0;
my $total = $count + 2;    # the null section, COUNT sections, the name table
open(my $fh, '>:raw', $out) or die "$out: $!\n";

my $names = "\0.shstrtab\0";
my @name_at;
for my $i (1 .. $count) {
  push @name_at, length $names;
  $names .= ".s$i\0";
}
my $data_size = 1 << 20;
my $names_at = 64;
my $data_at = $names_at + length $names;
my $shoff = $data_at + $data_size;
$shoff += 8 - $shoff % 8 if $shoff % 8;
my $extended = $total >= 0xff00;

# e_ident, e_type .. e_shstrndx
print $fh pack('a4 C C C C x8', "\x7fELF", 2, 1, 1, 0);
print $fh pack('v v V Q< Q< Q< V v v v v v v', 1, 62, 1, 0, 0, $shoff, 0, 64, 0, 0, 64,
               $extended ? 0 : $total, $extended ? 0xffff : $total - 1);
print $fh $names;
my $seed = 12345;
my $data = '';
for (my $i = 0; $i < $data_size; $i += 4) {
  $seed = ($seed * 1103515245 + 12345) % 4294967296;
  $data .= pack('V', $seed);
}
print $fh $data;
print $fh "\0" x ($shoff - $data_at - $data_size);
# sh_name sh_type sh_flags sh_addr sh_offset sh_size sh_link sh_info sh_addralign sh_entsize
print $fh pack('V V Q< Q< Q< Q< V V Q< Q<', 0, 0, 0, 0, 0, $extended ? $total : 0,
               $extended ? $total - 1 : 0, 0, 0, 0);
my $block = '';
for my $i (1 .. $count) {
  $block .= pack('V V Q< Q< Q< Q< V V Q< Q<', $name_at[$i - 1], 1, 2, 0,
                 $data_at + (($i * 64) % ($data_size - 4096)), 4096, 0, 0, 1, 0);
  if (length $block >= 1 << 20) { print $fh $block; $block = ''; }
}
print $fh $block;
print $fh pack('V V Q< Q< Q< Q< V V Q< Q<', 1, 3, 0, 0, $names_at, length $names, 0, 0, 1, 0);
close $fh or die "$out: $!\n";

#!/usr/bin/perl
# Prints the rows of windows_case.cpp's table: the simple uppercase mapping
# of every UTF-16 code unit that has one (UnicodeData.txt, as Perl's
# Unicode::UCD carries it), folded into runs of one delta and a step of 1
# or 2. Run it by hand when the Unicode version moves on:
#   perl tools/system/make_case_table.pl > rows; paste them into tools/system/windows_case.cpp
use strict;
use warnings;
use Unicode::UCD qw(charinfo);

my @map;
for my $unit (0 .. 0xFFFF) {
    next if $unit >= 0xD800 && $unit <= 0xDFFF;
    my $info = charinfo($unit) or next;
    my $upper = $info->{upper};
    next unless defined $upper && $upper ne '';
    my $value = hex $upper;
    next if $value > 0xFFFF || $value == $unit;
    push @map, [$unit, $value - $unit];
}
my $i = 0;
printf "    // Unicode %s\n", Unicode::UCD::UnicodeVersion();
while ($i < @map) {
    my ($first, $delta) = @{$map[$i]};
    my ($end, $step) = ($i, 1);
    for my $try (1, 2) {
        my $j = $i;
        $j++ while $j + 1 < @map && $map[$j + 1][0] == $map[$j][0] + $try && $map[$j + 1][1] == $delta;
        ($end, $step) = ($j, $try) if $j > $end;
    }
    printf "    {0x%04X, 0x%04X, %d, %d},\n", $first, $map[$end][0], $delta, $step;
    $i = $end + 1;
}

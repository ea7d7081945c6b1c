# A hash table with integer keys and one with string keys: inserts, updates,
# hits and misses.
use strict;
use warnings;

my $n = @ARGV ? $ARGV[0] : 600000;
my %numbers;
my %names;
for (my $i = 0; $i < $n; $i++) {
    $numbers{$i * 1009 % 1000003} = $i;
    $names{"key" . ($i % 150000)} = $i;
}
my $found = 0;
my $sum = 0;
for (my $i = 0; $i < $n; $i++) {
    my $v = $numbers{$i * 31 % 1000003};
    if (defined $v) { $found++; $sum = ($sum + $v) % 1000003; }
    my $w = $names{"key" . ($i % 180000)};
    if (defined $w) { $found++; $sum = ($sum + $w) % 1000003; }
}
print "$found $sum\n";

# The sieve of Eratosthenes over an array of flags, run several times.
use strict;
use warnings;

my $n = @ARGV ? $ARGV[0] : 1000000;
my $count = 0;
for (my $round = 0; $round < 2; $round++) {
    my @flags;
    for (my $i = 0; $i <= $n; $i++) { $flags[$i] = 1; }
    for (my $i = 2; $i * $i <= $n; $i++) {
        if ($flags[$i]) {
            for (my $j = $i * $i; $j <= $n; $j += $i) { $flags[$j] = 0; }
        }
    }
    $count = 0;
    for (my $i = 2; $i <= $n; $i++) { $count++ if $flags[$i]; }
}
print "$count\n";

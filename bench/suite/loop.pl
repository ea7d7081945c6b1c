# Integer loops: a counting loop with a multiply, an add, a remainder and a
# bit operation per step, nested in an outer loop.
use strict;
use warnings;

my $n = @ARGV ? $ARGV[0] : 10000;
my $sum = 0;
for (my $i = 0; $i < $n; $i++) {
    for (my $j = 0; $j < 1000; $j++) {
        $sum = ($sum * 31 + ($i ^ $j)) % 1000003;
    }
}
print "$sum\n";

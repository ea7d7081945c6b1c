# String building: short strings joined from text and numbers, a line grown
# piece by piece, searched and cut.
use strict;
use warnings;

my $n = @ARGV ? $ARGV[0] : 400000;
my $total = 0;
for (my $i = 0; $i < $n; $i++) {
    my $line = "item" . $i . ":";
    for (my $j = 0; $j < 8; $j++) { $line = $line . ($i % ($j + 3)) . ","; }
    $total = ($total + length($line) + index($line, "7,") + 1) % 1000003;
    $total = ($total + length(substr($line, 2, 7))) % 1000003;
}
print "$total\n";

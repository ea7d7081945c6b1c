# A matrix product of two n by n integer matrices held as arrays of rows.
use strict;
use warnings;

sub makeMatrix {
    my ($size, $seed) = @_;
    my @m;
    for (my $i = 0; $i < $size; $i++) {
        my @row;
        for (my $j = 0; $j < $size; $j++) { $row[$j] = ($i * $seed + $j * 7 + 1) % 10; }
        $m[$i] = \@row;
    }
    return \@m;
}

sub multiply {
    my ($a, $b, $size) = @_;
    my @c;
    for (my $i = 0; $i < $size; $i++) {
        my $ai = $a->[$i];
        my @row;
        for (my $j = 0; $j < $size; $j++) {
            my $s = 0;
            for (my $k = 0; $k < $size; $k++) { $s += $ai->[$k] * $b->[$k][$j]; }
            $row[$j] = $s;
        }
        $c[$i] = \@row;
    }
    return \@c;
}

my $n = @ARGV ? $ARGV[0] : 180;
my $c = multiply(makeMatrix($n, 3), makeMatrix($n, 5), $n);
my $check = 0;
for (my $i = 0; $i < $n; $i++) {
    for (my $j = 0; $j < $n; $j++) { $check = ($check * 7 + $c->[$i][$j]) % 1000003; }
}
print "$check\n";

# Recursion: the naive Fibonacci function, one call per node of its call tree.
use strict;
use warnings;
no warnings 'recursion';

sub fib {
    my $k = shift;
    return $k if $k < 2;
    return fib($k - 1) + fib($k - 2);
}

my $n = @ARGV ? $ARGV[0] : 33;
print fib($n), "\n";

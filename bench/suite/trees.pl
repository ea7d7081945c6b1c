# Binary trees: many short-lived trees built and walked beside one
# long-lived tree; each node is a two-entry array, each leaf an empty one.
use strict;
use warnings;
no warnings 'recursion';

sub make {
    my $depth = shift;
    return [] if $depth == 0;
    return [make($depth - 1), make($depth - 1)];
}

sub check {
    my $node = shift;
    return 1 if !@$node;
    return 1 + check($node->[0]) + check($node->[1]);
}

my $n = @ARGV ? $ARGV[0] : 13;
my $total = check(make($n + 1));
my $longLived = make($n);
for (my $depth = 4; $depth <= $n; $depth += 2) {
    my $iterations = 1 << ($n - $depth + 4);
    for (my $i = 0; $i < $iterations; $i++) { $total = ($total + check(make($depth))) % 1000003; }
}
$total = ($total + check($longLived)) % 1000003;
print "$total\n";

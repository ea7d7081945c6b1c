# Closures: functions made inside functions, called through variables, some
# sharing and updating the variables of the call that made them.
use strict;
use warnings;

sub makeAdder {
    my $k = shift;
    return sub { return ($_[0] + $k) % 1000003; };
}

sub makeCounter {
    my $count = 0;
    return sub { $count = $count + $_[0]; return $count; };
}

my $n = @ARGV ? $ARGV[0] : 2000000;
my $counter = makeCounter();
my $sum = 0;
for (my $i = 0; $i < $n; $i++) {
    my $add = makeAdder($i % 100);
    $sum = $add->($add->($sum));
    $sum = ($sum + $counter->($i % 3)) % 1000003;
}
print "$sum\n";

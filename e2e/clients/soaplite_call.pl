#!/usr/bin/perl
# Calls a Quorvane service with Perl's SOAP::Lite.
#
# usage: soaplite_call.pl URL NSURI OPERATION NAME VALUE
# Prints "ANSWER: " and the answer's text, or "FAULT: " code " | " string;
# exit code 1 when the call itself failed.
use strict;
use warnings;
use SOAP::Lite;

my ($url, $nsuri, $operation, $name, $value) = @ARGV;
binmode(STDOUT, ':encoding(UTF-8)');
my $answer = eval {
  SOAP::Lite->proxy($url)->ns($nsuri, 'm')->on_action(sub { '""' })
      ->call($operation, SOAP::Data->name($name => $value)->type('string'));
};
if (!$answer) {
  print "FAILED: ", ($@ || 'no answer'), "\n";
  exit 1;
}
if ($answer->fault) {
  print "FAULT: ", $answer->faultcode, " | ", $answer->faultstring, "\n";
} else {
  my $result = $answer->result;
  $result = $result->{text} if ref $result eq 'HASH';
  print "ANSWER: ", $result, "\n";
}
exit 0;

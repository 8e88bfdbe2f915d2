faults.ost:3:9: error: Numeric argument expected.
faults.ost:2:9: note: operand of ldib at line 2; found "halt" instead
faults.ost:5:14: warning: 300 does not fit the byte operand of ldib (-128 to 255); 44 is written.
sub/other faults.ost:12:1: error: Undefined external symbol: helper
<stdin>:1:1: error: Unrecognized instruction: foo
assembler: error: Cannot write out/prog.rcp: Permission denied

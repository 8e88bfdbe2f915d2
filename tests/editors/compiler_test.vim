" ":compiler ostrel": the command that ":make" runs, and the quickfix list
" that the errorformat makes of the assembler's gnu messages (assembler.gnu,
" printed by fake_assembler.sh in place of the assembler). Failures go to
" $OSTREL_RESULT.
let s:failures = []
let s:dir = $OSTREL_TEST_DIR
let s:work = $OSTREL_WORK

function s:expect(what, got, want) abort
  if a:got !=# a:want
    call add(s:failures, printf('%s: got %s, expected %s', a:what, string(a:got), string(a:want)))
  endif
endfunction

try
  execute 'set runtimepath^=' . fnameescape($OSTREL_VIM_DIR)
  " A source whose name needs quoting in the shell.
  execute 'cd' fnameescape(s:work)
  call writefile(['halt'], "it's here.ost")
  execute 'edit' fnameescape("it's here.ost")
  compiler ostrel
  call s:expect('makeprg', &l:makeprg, 'assembler --diagnostics=gnu -o /dev/null $* %:S')

  " A program of one's own, at a path with a blank in it, named from home.
  let $HOME = s:work
  let s:program = s:work . '/my tools/assembler'
  call mkdir(s:work . '/my tools', 'p')
  call writefile(readfile(s:dir . '/fake_assembler.sh'), s:program)
  call setfperm(s:program, 'rwxr-xr-x')
  let g:ostrel_assembler = '~/my tools/assembler'
  unlet! b:current_compiler g:current_compiler
  compiler ostrel
  silent make -f palmos -f bigendian
  call s:expect('arguments', readfile(s:work . '/arguments'),
        \ ['--diagnostics=gnu', '-o', '/dev/null', '-f', 'palmos', '-f', 'bigendian', "it's here.ost"])

  " Every entry: file, line, column, type, text, and whether it has a place.
  let s:want = [
        \ ['faults.ost', 3, 9, 'e', 'Numeric argument expected.', 1],
        \ ['faults.ost', 2, 9, 'n', 'operand of ldib at line 2; found "halt" instead', 1],
        \ ['faults.ost', 5, 14, 'w', '300 does not fit the byte operand of ldib (-128 to 255); 44 is written.', 1],
        \ ['sub/other faults.ost', 12, 1, 'e', 'Undefined external symbol: helper', 1],
        \ ['<stdin>', 1, 1, 'e', 'Unrecognized instruction: foo', 1],
        \ ['', 0, 0, 'e', 'Cannot write out/prog.rcp: Permission denied', 1],
        \ ]
  let s:list = getqflist()
  call s:expect('entries', len(s:list), len(s:want))
  for s:i in range(min([len(s:list), len(s:want)]))
    let s:e = s:list[s:i]
    call s:expect('entry ' . (s:i + 1),
          \ [s:e.bufnr ? bufname(s:e.bufnr) : '', s:e.lnum, s:e.col, s:e.type, s:e.text, s:e.valid],
          \ s:want[s:i])
  endfor
catch
  call add(s:failures, v:exception . ' at ' . v:throwpoint)
endtry
call writefile(s:failures, $OSTREL_RESULT)
if empty(s:failures)
  qall!
endif
cquit!

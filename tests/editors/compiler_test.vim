" ":compiler ostrel": the command that ":make" runs, and the quickfix list
" that the errorformat makes of what the built assembler ($OSTREL_ASSEMBLER)
" prints for compiler_faults.ost. Failures go to $OSTREL_RESULT.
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
  call writefile(readfile(s:dir . '/compiler_faults.ost'), "it's here.ost")
  execute 'edit' fnameescape("it's here.ost")
  compiler ostrel
  " The bytes go to a file in Vim's own temporary folder.
  let s:words = split(&l:makeprg, ' ')
  call s:expect('makeprg', s:words[:2] + s:words[4:], ['assembler', '--diagnostics=gnu', '-o', '$*', '%:S'])
  call s:expect('output folder', fnamemodify(get(s:words, 3, ''), ':h'), fnamemodify(tempname(), ':h'))

  " A program of one's own, at a path with a blank in it, named from home.
  let $HOME = s:work
  let s:program = s:work . '/my tools/assembler'
  call mkdir(s:work . '/my tools', 'p')
  call writefile(readfile(s:dir . '/recording_assembler.sh'), s:program)
  call setfperm(s:program, 'rwxr-xr-x')
  let g:ostrel_assembler = '~/my tools/assembler'
  unlet! b:current_compiler g:current_compiler
  compiler ostrel
  let s:words = split(&l:makeprg, ' ')
  let s:output = get(s:words, index(s:words, '-o') + 1, '')
  silent make -f text -f bigendian
  call s:expect('arguments', readfile(s:work . '/arguments'),
        \ ['--diagnostics=gnu', '-o', s:output, '-f', 'text', '-f', 'bigendian', "it's here.ost"])

  " A format that makes its names from -o makes them in that folder too.
  call writefile(['ldiw 258 .char 4'], 'good.ost')
  edit good.ost
  compiler ostrel
  let s:words = split(&l:makeprg, ' ')
  let s:output = get(s:words, index(s:words, '-o') + 1, '')
  let s:before = sort(glob('*', 0, 1))
  silent make -f palmos
  let s:made = fnamemodify(s:output, ':t')
  call s:expect('palmos files', sort(map(glob(s:output . '*', 0, 1), 'fnamemodify(v:val, ":t")')),
        \ [s:made . '.rcp', s:made . '_0.dat'])
  call s:expect('files here', sort(glob('*', 0, 1)), s:before)
  execute 'edit' fnameescape("it's here.ost")
  silent make -f text -f bigendian

  " Every entry: file, line, column, type, text, and whether it has a place.
  let s:file = "it's here.ost"
  let s:nowhere = ' is in segment 0; %s is not defined anywhere (define it with .export or declare it with .extern)'
  let s:want = [
        \ [s:file, 3, 8, 'w', '300 does not fit the byte operand of ldib (-128 to 255); 44 is written.', 1],
        \ [s:file, 4, 8, 'e', 'Undefined external symbol: helper', 1],
        \ [s:file, 4, 8, 'n', 'the field of "jmp helper" at line 4' . printf(s:nowhere, 'helper'), 1],
        \ [s:file, 4, 8, 'e', 'Incomplete addressing crosses segment boundary.', 1],
        \ [s:file, 4, 8, 'n', 'the field of "jmp helper" at line 4' . printf(s:nowhere, 'helper'), 1],
        \ [s:file, 5, 10, 'e', 'Undefined external symbol: gone', 1],
        \ [s:file, 5, 10, 'n', 'the field of ".link gone" at line 5' . printf(s:nowhere, 'gone'), 1],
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

" Opens fixture.ost through the file-type rule and checks the syntax group of
" every character listed in fixture.tokens. Failures go to $OSTREL_RESULT.
let s:failures = []
let s:dir = $OSTREL_TEST_DIR
try
  execute 'set runtimepath^=' . fnameescape($OSTREL_VIM_DIR)
  filetype on
  syntax on
  execute 'edit' fnameescape(s:dir . '/fixture.ost')
  if &filetype !=# 'ostrel'
    call add(s:failures, 'fixture.ost has file type "' . &filetype . '"')
  endif
  for s:row in readfile(s:dir . '/fixture.tokens')
    if s:row =~# '^\s*\%(#\|$\)'
      continue
    endif
    let [s:lnum, s:col, s:text, s:group; s:rest] = split(s:row)
    let s:line = getline(s:lnum)
    " The table counts characters, synID() bytes.
    let s:byte = byteidx(s:line, s:col - 1) + 1
    if strpart(s:line, s:byte - 1, len(s:text)) !=# s:text
      call add(s:failures, printf('%d:%d: "%s" is not in the fixture', s:lnum, s:col, s:text))
      continue
    endif
    let s:want = s:group ==# '-' ? '' : s:group
    for s:i in range(len(s:text))
      let s:got = synIDattr(synID(s:lnum, s:byte + s:i, 1), 'name')
      if s:got !=# s:want
        call add(s:failures, printf('%d:%d: "%s" is %s, expected %s', s:lnum, s:col, s:text, empty(s:got) ? 'in no group' : s:got, s:group))
        break
      endif
    endfor
  endfor
  " Every mnemonic and directive of the assembler's own tables, in both
  " letter cases, so a row added there and not here is caught.
  let s:src = s:dir . '/../..'
  let s:words = []
  for s:l in readfile(s:src . '/format/instruction_table.h')
    call add(s:words, [matchstr(s:l, '^\s*{"\zs[a-z0-9]\+\ze",'), 'ostrelMnemonic'])
  endfor
  for s:l in readfile(s:src . '/assembler/src/directive.cpp')
    for s:d in split(s:l, '{"')[1:]
      call add(s:words, [matchstr(s:d, '^\zs\.[a-z_]\+\ze",'), 'ostrelDirective'])
    endfor
  endfor
  call filter(s:words, '!empty(v:val[0])')
  if len(s:words) != 58
    call add(s:failures, len(s:words) . ' mnemonics and directives in the tables, expected 48 and 10')
  endif
  enew
  setfiletype ostrel
  " One a line, each followed by a comment, where a label operand would stand.
  call extend(s:words, map(copy(s:words), '[toupper(v:val[0]), v:val[1]]'))
  call setline(1, map(copy(s:words), 'v:val[0] . " ;"'))
  for s:i in range(len(s:words))
    let [s:word, s:group] = s:words[s:i]
    let s:got = synIDattr(synID(s:i + 1, 1, 1), 'name')
    if s:got !=# s:group
      call add(s:failures, printf('"%s" is %s, expected %s', s:word, s:got, s:group))
    endif
  endfor
catch
  call add(s:failures, v:exception . ' at ' . v:throwpoint)
endtry
call writefile(s:failures, $OSTREL_RESULT)
if empty(s:failures)
  qall!
endif
cquit!

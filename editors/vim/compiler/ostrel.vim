" Vim compiler file for Ostrel assembly sources: ":compiler ostrel", then
" ":make" assembles the current file and fills the quickfix list.
"
" g:ostrel_assembler names the program (default "assembler", from PATH).
" ":make ARGS" passes ARGS before the file, e.g. ":make -f palmos -f bigendian"
" to check the Palm OS segment limits while writing a single file.

if exists("current_compiler")
  finish
endif
let current_compiler = "ostrel"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

function s:program() abort
  let name = get(g:, "ostrel_assembler", "assembler")
  " Quoted, a leading ~ would reach the shell as it stands.
  let name = name =~# '^\~' ? expand(name) : name
  " A plain name stays readable in ":set makeprg?".
  return name =~# '^[A-Za-z0-9_./+-]\+$' ? name : shellescape(name)
endfunction

" The check is what matters, not the bytes: they go to a file in Vim's own
" temporary folder, which Vim removes when it exits, so that a format that
" builds several names from -o (":make -f palmos") makes them there too and
" never beside a device. The names are quoted for the shell, then kept from
" ":make"'s own expansion of % and #, then from ":set".
function s:setting(word) abort
  return escape(escape(a:word, '%#'), ' \|"')
endfunction
let s:output = tempname()
let s:output = s:output =~# '^[A-Za-z0-9_./+-]\+$' ? s:output : shellescape(s:output)
execute "CompilerSet makeprg=" . s:setting(s:program()) .
      \ '\ --diagnostics=gnu\ -o\ ' . s:setting(s:output) . '\ $*\ %:S'

" FILE:LINE:COLUMN: error|warning|note: MESSAGE, and "assembler: error:" for
" a message with no place in the source (an output that cannot be written).
CompilerSet errorformat=
      \%f:%l:%c:\ %trror:\ %m,
      \%f:%l:%c:\ %tarning:\ %m,
      \%f:%l:%c:\ %tote:\ %m,
      \assembler:\ %trror:\ %m,
      \assembler:\ %tarning:\ %m

let &cpo = s:cpo_save
unlet s:cpo_save

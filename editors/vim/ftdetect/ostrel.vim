" Ostrel assembly sources.
autocmd BufNewFile,BufRead *.ost setfiletype ostrel

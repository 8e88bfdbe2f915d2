-- Neovim's own client attached to ostrel-lsp on fixture.ost: the
-- diagnostics (ranges, severities, texts), a hover, a definition and the
-- document symbols, then shutdown and exit. Every check is printed with its
-- outcome; failures also go to $OSTREL_RESULT.
local failures, log = {}, {}
local function say(line) table.insert(log, line) end
local function expect(what, got, want)
  local ok = vim.deep_equal(got, want)
  say((ok and 'ok   ' or 'FAIL ') .. what .. ': ' .. vim.inspect(got, { newline = ' ', indent = '' }))
  if not ok then
    table.insert(failures, what .. ': got ' .. vim.inspect(got) .. ', expected ' .. vim.inspect(want))
  end
end

local ok, err = pcall(function()
  local fixture = os.getenv('OSTREL_TEST_DIR') .. '/fixture.ost'
  vim.cmd('edit ' .. vim.fn.fnameescape(fixture))
  local buf = vim.api.nvim_get_current_buf()
  local exit_code
  local id = vim.lsp.start_client({
    name = 'ostrel-lsp',
    cmd = { os.getenv('OSTREL_LSP') },
    root_dir = vim.fn.fnamemodify(fixture, ':h'),
    init_options = { format = { 'littleendian' } },
    on_exit = function(code) exit_code = code end,
  })
  assert(id, 'the client did not start')
  vim.lsp.buf_attach_client(buf, id)
  local client = vim.lsp.get_client_by_id(id)
  vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)

  local diagnostics = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(diagnostics, { d.lnum, d.col, d.end_lnum, d.end_col, d.severity, d.message })
  end
  table.sort(diagnostics, function(a, b) return a[1] < b[1] end)
  expect('diagnostics', diagnostics, {
    { 2, 13, 2, 16, vim.diagnostic.severity.WARN, '300 does not fit the byte operand of ldib (-128 to 255); 44 is written.' },
    { 6, 14, 6, 21, vim.diagnostic.severity.ERROR, 'Undefined external symbol: nowhere' },
  })

  local function at(line, character)
    return { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = line, character = character } }
  end
  local function ask(method, params)
    local response = client.request_sync(method, params, 5000, buf)
    assert(response and not response.err, method .. ' failed: ' .. vim.inspect(response))
    return response.result
  end
  expect('hover on jmp', ask('textDocument/hover', at(5, 9)).contents.value,
    '**jmp**: opcode 0x27, 3 bytes; operands: label (16-bit offset)\n\nsegment 0, offset 6: `27 02 00`')
  expect('hover on main', ask('textDocument/hover', at(5, 13)).contents.value,
    '**main**: defined at line 4: segment 0, offset 2, flags 1; 1 field refers to it')
  local definition = ask('textDocument/definition', at(5, 13))
  expect('definition of main', { #definition, definition[1].uri == vim.uri_from_bufnr(buf), definition[1].range },
    { 1, true, { start = { line = 3, character = 8 }, ['end'] = { line = 3, character = 12 } } })
  local names = {}
  for _, symbol in ipairs(ask('textDocument/documentSymbol', { textDocument = { uri = vim.uri_from_bufnr(buf) } })) do
    table.insert(names, symbol.name .. ' ' .. symbol.detail)
  end
  expect('document symbols', names, {
    'show .extern, external, declared at line 2: offset 120, flags 1',
    'main .export, defined at line 4: segment 0, offset 2, flags 1',
  })

  client.stop()
  vim.wait(5000, function() return exit_code ~= nil end, 20)
  expect('exit status after shutdown and exit', exit_code, 0)
end)
if not ok then
  table.insert(failures, tostring(err))
  say('FAIL ' .. tostring(err))
end
vim.fn.writefile(log, os.getenv('OSTREL_LOG'))
vim.fn.writefile(failures, os.getenv('OSTREL_RESULT'))
vim.cmd(#failures == 0 and 'qall!' or 'cquit!')

#!/usr/bin/env node
// bbsad-utf8: the same screen with its graphics in UTF-8, for today's
// terminals, from bbsad-utf8.wasm.
'use strict';

require('./bbsad.js').run('bbsad-utf8.wasm');

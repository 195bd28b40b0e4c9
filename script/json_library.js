// The library that every JsonObject engine loads before its document: helpers
// that the object's statements call, and a JSON implementation for engines
// that lack one. Kept to ECMAScript 3 so that it loads in any engine. ASCII
// only: it is embedded into the program as it is (see embed_text.cmake).

// Length of an array; 0 for anything else.
function get__count(c) {
  if (Object.prototype.toString.call(c) == '[object Array]') {
    return c.length;
  }
  return 0;
}

// The member names of a plain object, own and inherited enumerable ones in
// for-in order, without those whose value is a function, joined by CR LF;
// '' for anything that is no plain object.
function get__name_All(a) {
  if (Object.prototype.toString.call(a) != '[object Object]') {
    return '';
  }
  var names = [];
  for (var k in a) {
    if (typeof a[k] != 'function') {
      names.push(k);
    }
  }
  return names.join('\r\n');
}

// Merges source into target. An array target takes source's elements at its
// end. Otherwise each member of source replaces a string, boolean or missing
// member of target, is merged into an object member, and leaves a function
// member alone; a number member makes the target concatenate the source,
// which only an array can (any other target raises a TypeError).
function get__extend(target, source) {
  if (Object.prototype.toString.call(target) == '[object Array]') {
    for (var i = 0; i < source.length; i++) {
      target.push(source[i]);
    }
    return target;
  }
  for (var k in source) {
    switch (typeof target[k]) {
      case 'string':
      case 'boolean':
      case 'undefined':
        target[k] = source[k];
        break;
      case 'number':
        target = target.concat(source);
        break;
      case 'object':
        target[k] = get__extend(target[k], source[k]);
        break;
    }
  }
  return target;
}

// Loads JSON text into the global variable called name with the engine's JSON
// parser, so that the text is never run as script. Throws a SyntaxError for
// text that is no JSON. True when the document is neither null nor undefined.
function set__json(name, text) {
  var global = (function () { return this; })();
  global[name] = JSON.parse(text);
  return global[name] != null;
}

// JSON for engines without it (ECMAScript 5 behaviour). Each piece is defined
// only where the engine lacks it.
(function (global) {
  if (typeof global.JSON != 'object' || global.JSON === null) {
    global.JSON = {};
  }
  var json = global.JSON;
  var toText = Object.prototype.toString;
  var hasOwn = Object.prototype.hasOwnProperty;

  function isArray(value) {
    return toText.call(value) == '[object Array]';
  }

  function twoDigits(n) {
    return n < 10 ? '0' + n : String(n);
  }

  if (typeof Date.prototype.toJSON != 'function') {
    Date.prototype.toJSON = function () {
      if (!isFinite(this.valueOf())) {
        return null;
      }
      return this.getUTCFullYear() + '-' + twoDigits(this.getUTCMonth() + 1) + '-' +
          twoDigits(this.getUTCDate()) + 'T' + twoDigits(this.getUTCHours()) + ':' +
          twoDigits(this.getUTCMinutes()) + ':' + twoDigits(this.getUTCSeconds()) + 'Z';
    };
    String.prototype.toJSON = Number.prototype.toJSON = Boolean.prototype.toJSON = function () {
      return this.valueOf();
    };
  }

  if (typeof json.stringify != 'function') {
    // Characters written as \u escapes: the controls, and the format and
    // separator characters that some engines and transports mangle.
    var escapable = new RegExp('[\\\\"\\u0000-\\u001f\\u007f-\\u009f\\u00ad\\u0600-\\u0604' +
        '\\u070f\\u17b4\\u17b5\\u200c-\\u200f\\u2028-\\u202f\\u2060-\\u206f\\ufeff' +
        '\\ufff0-\\uffff]', 'g');
    var shortEscapes = {
      '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r', '"': '\\"', '\\': '\\\\'
    };

    var quote = function (text) {
      return '"' + text.replace(escapable, function (c) {
        var escape = shortEscapes[c];
        if (typeof escape == 'string') {
          return escape;
        }
        return '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
      }) + '"';
    };

    json.stringify = function (value, replacer, space) {
      var gap = '';
      if (typeof space == 'number' || toText.call(space) == '[object Number]') {
        for (var n = Math.min(10, Math.floor(Number(space))); n >= 1; n--) {
          gap += ' ';
        }
      } else if (typeof space == 'string' || toText.call(space) == '[object String]') {
        gap = String(space).slice(0, 10);
      }

      var replacerFunction = typeof replacer == 'function' ? replacer : null;
      var propertyList = null;
      if (!replacerFunction && isArray(replacer)) {
        propertyList = [];
        var listed = {};
        for (var r = 0; r < replacer.length; r++) {
          var item = replacer[r];
          var itemClass = toText.call(item);
          if (itemClass == '[object String]' || itemClass == '[object Number]') {
            item = String(item);
            if (!hasOwn.call(listed, item)) {
              listed[item] = true;
              propertyList.push(item);
            }
          }
        }
      }

      var stack = [];
      var indent = '';

      var serialize = function (holder, key) {
        var v = holder[key];
        if (v !== null && (typeof v == 'object' || typeof v == 'function') &&
            typeof v.toJSON == 'function') {
          v = v.toJSON(key);
        }
        if (replacerFunction) {
          v = replacerFunction.call(holder, key, v);
        }
        if (v !== null && typeof v == 'object') {
          var valueClass = toText.call(v);
          if (valueClass == '[object Number]') {
            v = Number(v);
          } else if (valueClass == '[object String]') {
            v = String(v);
          } else if (valueClass == '[object Boolean]') {
            v = v.valueOf();
          }
        }
        if (v === null) {
          return 'null';
        }
        switch (typeof v) {
          case 'boolean':
            return String(v);
          case 'string':
            return quote(v);
          case 'number':
            return isFinite(v) ? String(v) : 'null';
          case 'object':
            break;
          default:
            return undefined;
        }

        for (var s = 0; s < stack.length; s++) {
          if (stack[s] === v) {
            throw new TypeError('JSON.stringify: cyclic structure');
          }
        }
        stack.push(v);
        var outer = indent;
        indent += gap;
        var parts = [];
        var open, close;
        if (isArray(v)) {
          open = '[';
          close = ']';
          for (var i = 0; i < v.length; i++) {
            var element = serialize(v, String(i));
            parts.push(element === undefined ? 'null' : element);
          }
        } else {
          open = '{';
          close = '}';
          var keys = propertyList;
          if (!keys) {
            keys = [];
            for (var k in v) {
              if (hasOwn.call(v, k)) {
                keys.push(k);
              }
            }
          }
          for (var m = 0; m < keys.length; m++) {
            var member = serialize(v, keys[m]);
            if (member !== undefined) {
              parts.push(quote(keys[m]) + (gap ? ': ' : ':') + member);
            }
          }
        }
        stack.pop();
        indent = outer;
        if (parts.length == 0) {
          return open + close;
        }
        if (!gap) {
          return open + parts.join(',') + close;
        }
        return open + '\n' + outer + gap + parts.join(',\n' + outer + gap) + '\n' + outer + close;
      };

      return serialize({'': value}, '');
    };
  }

  if (typeof json.parse != 'function') {
    // A strict parser of the JSON grammar; the text is never evaluated.
    json.parse = function (source, reviver) {
      var text = String(source);
      var at = 0;
      var numberPattern = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+\-]?[0-9]+)?/g;
      var hexPattern = /^[0-9a-fA-F]{4}$/;
      var unescaped = {'"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t'};

      var fail = function () {
        throw new SyntaxError('JSON.parse: unexpected text at position ' + at);
      };
      var skipWhite = function () {
        while (at < text.length) {
          var c = text.charAt(at);
          if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
          }
          at++;
        }
      };
      var expect = function (word) {
        if (text.substr(at, word.length) != word) {
          fail();
        }
        at += word.length;
      };

      var parseString = function () {
        var pieces = [];
        var start = ++at;
        for (;;) {
          if (at >= text.length) {
            fail();
          }
          var c = text.charAt(at);
          if (c == '"') {
            pieces.push(text.slice(start, at));
            at++;
            return pieces.join('');
          }
          if (c < ' ') {
            fail();
          }
          if (c != '\\') {
            at++;
            continue;
          }
          pieces.push(text.slice(start, at));
          var e = text.charAt(at + 1);
          if (e == 'u') {
            var hex = text.substr(at + 2, 4);
            if (!hexPattern.test(hex)) {
              fail();
            }
            pieces.push(String.fromCharCode(parseInt(hex, 16)));
            at += 6;
          } else if (hasOwn.call(unescaped, e)) {
            pieces.push(unescaped[e]);
            at += 2;
          } else {
            fail();
          }
          start = at;
        }
      };

      var parseValue = function () {
        skipWhite();
        var c = text.charAt(at);
        if (c == '{') {
          var object = {};
          at++;
          skipWhite();
          if (text.charAt(at) == '}') {
            at++;
            return object;
          }
          for (;;) {
            skipWhite();
            if (text.charAt(at) != '"') {
              fail();
            }
            var key = parseString();
            skipWhite();
            expect(':');
            object[key] = parseValue();
            skipWhite();
            if (text.charAt(at) == '}') {
              at++;
              return object;
            }
            expect(',');
          }
        }
        if (c == '[') {
          var array = [];
          at++;
          skipWhite();
          if (text.charAt(at) == ']') {
            at++;
            return array;
          }
          for (;;) {
            array.push(parseValue());
            skipWhite();
            if (text.charAt(at) == ']') {
              at++;
              return array;
            }
            expect(',');
          }
        }
        if (c == '"') {
          return parseString();
        }
        if (c == 't') {
          expect('true');
          return true;
        }
        if (c == 'f') {
          expect('false');
          return false;
        }
        if (c == 'n') {
          expect('null');
          return null;
        }
        numberPattern.lastIndex = at;
        var match = numberPattern.exec(text);
        if (!match || match.index != at) {
          fail();
        }
        at += match[0].length;
        return Number(match[0]);
      };

      var result = parseValue();
      skipWhite();
      if (at < text.length) {
        fail();
      }
      if (typeof reviver != 'function') {
        return result;
      }
      var walk = function (holder, key) {
        var v = holder[key];
        if (v !== null && typeof v == 'object') {
          var keys = [];
          if (isArray(v)) {
            for (var i = 0; i < v.length; i++) {
              keys.push(String(i));
            }
          } else {
            for (var k in v) {
              if (hasOwn.call(v, k)) {
                keys.push(k);
              }
            }
          }
          for (var n = 0; n < keys.length; n++) {
            var revived = walk(v, keys[n]);
            if (revived === undefined) {
              delete v[keys[n]];
            } else {
              v[keys[n]] = revived;
            }
          }
        }
        return reviver.call(holder, key, v);
      };
      return walk({'': result}, '');
    };
  }

  // Conveniences on every object: the object as JSON text, and a text read as
  // JSON. They are enumerable, which is why get__name_All and get__extend pass
  // over function members.
  if (typeof Object.prototype.toJSONString != 'function') {
    Object.prototype.toJSONString = function (filter) {
      return json.stringify(this, filter);
    };
    Object.prototype.parseJSON = function (filter) {
      return json.parse(this, filter);
    };
  }
})(this);

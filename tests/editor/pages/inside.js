window.insideScriptRan = true;

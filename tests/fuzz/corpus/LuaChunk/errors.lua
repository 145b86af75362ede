function main() error({}) end
function other() return other() + 1 end
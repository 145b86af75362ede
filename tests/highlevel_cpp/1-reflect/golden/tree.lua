tree =
{
	flag = true,
	u64 = 81985529216486895,
	i64 = -1234567890123,
	u32 = 4000000000,
	i32 = -2000000000,
	u16 = 65535,
	i16 = -32768,
	u8 = 200,
	i8 = -100,
	f = 1.2345678,
	text = "quote \" back \\ line\nend\009tab\r\001 café",
	hash = "reflected.hash",
	inner =
	{
		id = 7,
		name = "seven",
		weight = 0.5,
	},
	owned =
	{
		id = 8,
		name = "eight",
		weight = 1e+08,
	},
	ints =
	{
		1,
		-2,
		3
	},
	inners =
	{
		{
			id = 1,
			name = "a",
			weight = 0.1,
		},
		{
			id = 2,
			name = "b",
			weight = -0.25,
		}
	},
	nested =
	{
		{
			1,
			2
		},
		{
		},
		{
			3
		}
	},
	bytes =
	{
		9,
		0,
		0,
		255
	},
	fixed =
	{
		{
			id = 10,
			name = "ten",
			weight = 10,
		},
		{
			id = 11,
			name = "eleven",
			weight = 11.5,
		}
	},
	inlineFloats =
	{ 0.5, 16777216, -3
	},
}